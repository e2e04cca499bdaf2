// Reading around bad sectors: a range whose read failed is read again in
// ever smaller pieces (1 MiB, 64 KiB, single sectors), so that only the
// sectors that really cannot be read are lost. The scan reads each failed
// chunk this way; the clone runs the same pieces as passes over its map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "device/sector_reader.h"

namespace vorsa {

// The sizes, in sectors, a failed read is split into, largest first.
inline constexpr uint32_t kReadAroundPieces[] = {2048, 128, 1};

// Calls `read(first, end)` for each piece of [from, to) cut at the multiples
// of `piece` (in whatever unit the caller counts), front to back or back to
// front, until a call returns false; false then.
template <typename ReadPiece>
bool ForEachPiece(uint64_t from, uint64_t to, uint64_t piece, bool backwards, ReadPiece&& read) {
  if (!backwards) {
    for (uint64_t pos = from; pos < to;) {
      const uint64_t next = std::min(to, (pos / piece + 1) * piece);
      if (!read(pos, next)) return false;
      pos = next;
    }
  } else {
    for (uint64_t end = to; end > from;) {
      const uint64_t start = std::max(from, (end - 1) / piece * piece);
      if (!read(start, end)) return false;
      end = start;
    }
  }
  return true;
}

struct ReadAroundOptions {
  // Bad sectors in a row after which the rest of the range is left untried
  // (a failing area, best read at the end); 0 reads everything.
  uint32_t badRunToSkip = 0;
  // Asked before every read: false stops the reading (a stop was asked
  // for). It may wait, for a pause.
  std::function<bool()> keepGoing;
  // Told each sector left as zeros.
  std::function<void(uint64_t sector)> unread;
};

struct ReadAroundResult {
  uint32_t unreadSectors = 0;  // sectors that failed alone, left as zeros
  // Where the reading gave up, in sectors into the range: after a run of
  // bad sectors, at a device not answering, or at a stop. What lies from
  // there on was not tried (nor counted as unread).
  std::optional<uint32_t> untriedFrom;
  bool stopped = false;               // the stop was why
  std::optional<uint32_t> sourceEnd;  // the source's data ended this many sectors into the range
};

// Reads `count` sectors at `lba` into `buffer` (count * 512 bytes), reading
// around the sectors that fail: each is left as zeros and counted. Sectors
// past the device's last one are not asked for.
ReadAroundResult ReadAround(const DeviceHandle& device, uint8_t* buffer, uint64_t lba, uint32_t count,
                            const ReadAroundOptions& options = {});

}  // namespace vorsa
