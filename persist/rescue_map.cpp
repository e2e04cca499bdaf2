/*
 * Keeps the clone's map as a std::map from each area's start to its size and status, and reads and
 * writes it as mapfile text. Mark and Extend split at new edges, replace what lies between and
 * merge equal neighbours, so areas stay gapless with differing neighbours, which lets AreaAt find
 * any position with one upper_bound. The parser builds maps only through Extend and Mark.
 */
#include "persist/rescue_map.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <optional>

namespace vorsa {

RescueMap::RescueMap(uint64_t extent) { Extend(extent); }

// Relies on an area starting at 0, which Extend guarantees for any non-empty map.
RescueMap::Iterator RescueMap::AreaAt(uint64_t pos) const {
  if (pos >= extent_) return areas_.end();
  return std::prev(areas_.upper_bound(pos));
}

// For [0,100) alone, SplitAt(40) leaves [0,40) and [40,100) with one status; the entry is copied
// first because the size cut would change it.
void RescueMap::SplitAt(uint64_t pos) {
  auto it = AreaAt(pos);
  if (it == areas_.end() || it->first == pos) return;
  const uint64_t start = it->first;
  const Entry whole = it->second;
  areas_[start].size = pos - start;
  areas_.emplace(pos, Entry{start + whole.size - pos, whole.status});
}

// Merges the next area first so that `it` is still valid when it folds into the previous one.
void RescueMap::MergeAround(uint64_t pos) {
  auto it = areas_.find(pos);
  if (it == areas_.end()) return;
  auto after = std::next(it);
  if (after != areas_.end() && after->second.status == it->second.status) {
    it->second.size += after->second.size;
    areas_.erase(after);
  }
  if (it != areas_.begin()) {
    auto before = std::prev(it);
    if (before->second.status == it->second.status) {
      before->second.size += it->second.size;
      areas_.erase(it);
    }
  }
}

// Clipping keeps pos + size from overflowing, and splitting at both edges makes the erase remove
// exactly the areas inside. On [0,100) non-tried, Mark(40,20,+) then Mark(60,40,+) needs no split
// at 100, the extent, and merges into [40,100) finished.
void RescueMap::Mark(uint64_t pos, uint64_t size, AreaStatus status) {
  if (pos >= extent_ || size == 0) return;
  const uint64_t end = pos + std::min(size, extent_ - pos);
  SplitAt(pos);
  SplitAt(end);
  areas_.erase(areas_.lower_bound(pos), areas_.lower_bound(end));
  areas_.emplace(pos, Entry{end - pos, status});
  MergeAround(pos);
}

// The tail merges into the last area when that is non-tried too.
void RescueMap::Extend(uint64_t extent) {
  if (extent <= extent_) return;
  const uint64_t old = extent_;
  areas_.emplace(old, Entry{extent - old, AreaStatus::NonTried});
  extent_ = extent;
  MergeAround(old);
}

std::vector<MapArea> RescueMap::Areas() const {
  std::vector<MapArea> out;
  out.reserve(areas_.size());
  for (const auto& [pos, entry] : areas_) out.push_back({pos, entry.size, entry.status});
  return out;
}

// A from at or past the extent gives nothing; straddling areas yield only their inside part.
std::vector<MapArea> RescueMap::AreasIn(AreaStatus status, uint64_t from, uint64_t to) const {
  std::vector<MapArea> out;
  for (auto it = AreaAt(from); it != areas_.end() && it->first < to; ++it) {
    if (it->second.status != status) continue;
    const uint64_t first = std::max(it->first, from);
    out.push_back({first, std::min(it->first + it->second.size, to) - first, status});
  }
  return out;
}

bool RescueMap::AllOf(AreaStatus status, uint64_t pos, uint64_t size) const {
  // Bounds size before pos + size is formed below, so that sum cannot overflow.
  if (size > extent_ - std::min(pos, extent_)) return false;
  const auto it = AreaAt(pos);
  // Neighbours differ in status, so one area of that status must hold it all.
  return it != areas_.end() && it->second.status == status && pos + size <= it->first + it->second.size;
}

// With from 50, to 150 and a non-trimmed area [0,100), nonTrimmed gets 50 and failedAreas 1: areas
// count once, however little reaches in.
MapSummary RescueMap::Summarize(uint64_t from, uint64_t to) const {
  MapSummary summary;
  for (auto it = AreaAt(from); it != areas_.end() && it->first < to; ++it) {
    const uint64_t bytes = std::min(it->first + it->second.size, to) - std::max(it->first, from);
    switch (it->second.status) {
      case AreaStatus::NonTried: summary.nonTried += bytes; break;
      case AreaStatus::NonTrimmed: summary.nonTrimmed += bytes; break;
      case AreaStatus::NonScraped: summary.nonScraped += bytes; break;
      case AreaStatus::BadSector: summary.badSector += bytes; break;
      case AreaStatus::Finished: summary.finished += bytes; break;
    }
    if (it->second.status != AreaStatus::NonTried && it->second.status != AreaStatus::Finished)
      ++summary.failedAreas;
  }
  return summary;
}

namespace {

constexpr std::string_view kStructure = "map line ";

bool IsAreaStatus(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
// Only the status line accepts F and G.
bool IsRunStatus(char c) { return IsAreaStatus(c) || c == 'F' || c == 'G'; }

// A number as ddrescue writes and reads them: 0x-hex, 0-octal or decimal.
std::optional<uint64_t> ParseMapNumber(std::string_view text) {
  // "0x1F" is 31 and "017" is 15; a lone "0" stays decimal, while a bare "0x" takes the octal
  // branch and fails on the x.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  } else if (text.size() > 1 && text[0] == '0') {
    text.remove_prefix(1);
    base = 8;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One line cut into its fields, with where each starts on the line.
struct Field {
  std::string_view text;
  size_t column;
};
// "0x0 0x200 +  # done" gives fields at columns 0, 4 and 10; carriage returns separate like
// spaces, so CRLF files read alike.
std::vector<Field> SplitFields(std::string_view line) {
  std::vector<Field> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;  // the rest is a comment
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') ++i;
    fields.push_back({line.substr(start, i - start), start});
  }
  return fields;
}

}  // namespace

// Line numbers count blank and comment lines too, and each line's StructureCheck starts at its
// byte offset so damage names the field's column.
Parsed<RescueMap> ParseRescueMap(std::string_view text) {
  RescueMap map;
  bool statusSeen = false;
  bool areaSeen = false;
  uint64_t nextPos = 0;  // where the next area must start
  uint64_t lineNumber = 0;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    const uint64_t offset = lineStart;
    lineStart = lineEnd + 1;
    ++lineNumber;
    const std::vector<Field> fields = SplitFields(line);
    if (fields.empty()) continue;

    const std::string structure = std::string(kStructure) + std::to_string(lineNumber);
    StructureCheck check(structure, offset);
    // A bad number is recorded as damage and read as 0; the line still ends in damage before the
    // map is returned.
    auto number = [&](const Field& field, std::string_view name) {
      auto value = ParseMapNumber(field.text);
      check.Require(value.has_value(), field.column, name, "not a number");
      return value.value_or(0);
    };
    // Longer fields become the zero character, which neither status check accepts.
    auto single = [](const Field& field) { return field.text.size() == 1 ? field.text[0] : '\0'; };

    if (!statusSeen) {
      // current_pos current_status [current_pass]
      check.Require(fields.size() == 2 || fields.size() == 3, fields[0].column, "status line",
                    "expected a position, a status and an optional pass");
      if (check.failed()) return std::move(check).damage();
      map.progress.currentPos = number(fields[0], "current_pos");
      const char status = single(fields[1]);
      check.Require(IsRunStatus(status), fields[1].column, "current_status", "not one of ? * / - F G +");
      uint64_t pass = 1;
      if (fields.size() == 3) {
        pass = number(fields[2], "current_pass");
        check.Require(pass >= 1 && pass <= UINT32_MAX, fields[2].column, "current_pass", "out of range");
      }
      if (check.failed()) return std::move(check).damage();
      map.progress.currentStatus = status;
      map.progress.currentPass = static_cast<uint32_t>(pass);
      statusSeen = true;
      continue;
    }

    check.Require(fields.size() == 3, fields[0].column, "area", "expected a position, a size and a status");
    if (check.failed()) return std::move(check).damage();
    const uint64_t pos = number(fields[0], "pos");
    const uint64_t size = number(fields[1], "size");
    const char status = single(fields[2]);
    check.Require(IsAreaStatus(status), fields[2].column, "status", "not one of ? * / - +");
    // Areas follow each other; bytes before the first are not in the map.
    check.Require(!areaSeen || pos == nextPos, fields[0].column, "pos",
                  pos < nextPos ? "overlaps the area before" : "leaves a gap after the area before");
    check.Require(size <= UINT64_MAX - pos, fields[1].column, "size", "runs past the largest position");
    if (check.failed()) return std::move(check).damage();
    areaSeen = true;
    nextPos = pos + size;
    // An empty area is skipped so it cannot extend the map to its position alone.
    if (size == 0) continue;
    // Any bytes before the first area become non-tried here; IsAreaStatus has limited status to
    // the enum's characters, so the cast is valid.
    map.Extend(pos + size);
    map.Mark(pos, size, static_cast<AreaStatus>(status));
  }
  return map;
}

// A finished area of 512 bytes at 0 is written "0x00000000  0x00000200  +", hex that the parser
// reads back.
std::string FormatRescueMap(const RescueMap& map, const std::vector<std::string>& comments) {
  std::string out;
  for (const std::string& comment : comments) out += "# " + comment + "\n";
  char line[96];
  std::snprintf(line, sizeof line, "# current_pos  current_status  current_pass\n0x%08" PRIX64 "     %c               %u\n",
                map.progress.currentPos, map.progress.currentStatus, map.progress.currentPass);
  out += line;
  out += "#      pos        size  status\n";
  for (const MapArea& area : map.Areas()) {
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", area.pos, area.size,
                  static_cast<char>(area.status));
    out += line;
  }
  return out;
}

}  // namespace vorsa
