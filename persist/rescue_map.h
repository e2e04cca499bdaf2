// The map of a clone: the state of every area of the source, in GNU ddrescue's
// mapfile format, so that a stopped clone resumes where it stopped and the
// map can be read by ddrescue and its tools.
//
// Positions and sizes are bytes from the start of the source as the user
// named it (a volume's first byte is 0), which are also the image's offsets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/parse_result.h"

namespace vorsa {

// An area's state, written as the character the mapfile uses for it. Areas
// move only rightwards through the list (a failed area is read again in
// smaller pieces), and to Finished from anywhere once read.
enum class AreaStatus : char {
  NonTried = '?',    // not read yet
  NonTrimmed = '*',  // a read of 64 KiB or more failed here: read it in 64 KiB pieces
  NonScraped = '/',  // a 64 KiB read failed here: read it sector by sector
  BadSector = '-',   // a single-sector read failed
  Finished = '+',    // copied into the image
};

struct MapArea {
  uint64_t pos = 0;
  uint64_t size = 0;
  AreaStatus status = AreaStatus::NonTried;
  uint64_t end() const { return pos + size; }
  friend bool operator==(const MapArea&, const MapArea&) = default;
};

// What the clone was doing when the map was written: the mapfile's status
// line. Only tools read it; the clone resumes from the areas alone.
struct MapProgress {
  uint64_t currentPos = 0;
  char currentStatus = '?';  // ? * / - F G +: copying, trimming, scraping, retrying, filling, generating, finished
  uint32_t currentPass = 1;
};

// How many bytes of a stretch of the map are in each state.
struct MapSummary {
  uint64_t nonTried = 0;
  uint64_t nonTrimmed = 0;
  uint64_t nonScraped = 0;
  uint64_t badSector = 0;
  uint64_t finished = 0;
  size_t failedAreas = 0;  // areas that are non-trimmed, non-scraped or bad
  uint64_t failed() const { return nonTrimmed + nonScraped + badSector; }
};

// Areas covering [0, extent) without gap or overlap; neighbours always
// differ in status.
class RescueMap {
 public:
  // One non-tried area of `extent` bytes (none for 0).
  explicit RescueMap(uint64_t extent = 0);

  uint64_t extent() const { return extent_; }
  // Sets [pos, pos + size) to `status`, clipped to the extent.
  void Mark(uint64_t pos, uint64_t size, AreaStatus status);
  // Grows the map to `extent` bytes with a non-tried area; a smaller extent
  // changes nothing.
  void Extend(uint64_t extent);

  std::vector<MapArea> Areas() const;
  // The parts of areas of `status` that lie in [from, to), in order.
  std::vector<MapArea> AreasIn(AreaStatus status, uint64_t from, uint64_t to) const;
  // True when every byte of [pos, pos + size) has `status`.
  bool AllOf(AreaStatus status, uint64_t pos, uint64_t size) const;
  // The bytes of [from, to) by state, and the failed areas reaching into it.
  MapSummary Summarize(uint64_t from, uint64_t to) const;
  size_t AreaCount() const { return areas_.size(); }

  MapProgress progress;

 private:
  struct Entry {
    uint64_t size;
    AreaStatus status;
  };
  using Iterator = std::map<uint64_t, Entry>::const_iterator;
  // The area holding `pos`, or the end.
  Iterator AreaAt(uint64_t pos) const;
  // Splits the area holding `pos` so that an area starts there.
  void SplitAt(uint64_t pos);
  // Joins the area starting at `pos` with equal neighbours.
  void MergeAround(uint64_t pos);

  std::map<uint64_t, Entry> areas_;  // by position
  uint64_t extent_ = 0;
};

// Reads a mapfile: '#' starts a comment, the first other line is the status
// line ("pos status [pass]"), every later one an area ("pos size status"),
// numbers in decimal, 0x-hex or 0-octal. Areas must follow each other
// without gap or overlap; bytes before the first are non-tried. Anything
// else is Damage naming the line. An empty text is an empty map.
Parsed<RescueMap> ParseRescueMap(std::string_view text);

// The mapfile text: a few comment lines, the status line and every area, in
// the layout ddrescue writes. `comments` are written first, one a line.
std::string FormatRescueMap(const RescueMap& map, const std::vector<std::string>& comments);

}  // namespace vorsa
