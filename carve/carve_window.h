// Where candidates wait for bytes beyond the chunk they were found in:
// PendingCarveList, ordered by the first sector each needs, and CarveWindow,
// a copy of the last few chunks for the reads that span chunk boundaries.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "carve/carve_extent.h"
#include "foundation/allocator.h"

namespace vorsa {

// A read spanning more than this many sectors (56 MiB) is never parked; with
// up to 8 MiB of misalignment it still fits the window.
constexpr uint64_t kMaxPendingSectors = 0x1C000;

class PendingCarveList {
 public:
  // Parks a candidate whose pending range is well formed and at most
  // kMaxPendingSectors long, after every entry that needs the same or an
  // earlier sector; false (not parked) otherwise.
  bool Add(const CarveHit& hit);
  std::vector<CarveHit>& entries() { return entries_; }
  const std::vector<CarveHit>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<CarveHit> entries_;
};

// Up to eight consecutive chunks, in one contiguous buffer of 64 MiB
// allocated on first use.
class CarveWindow {
 public:
  static constexpr uint32_t kChunks = 8;
  static constexpr uint64_t kChunkSectors = 16384;

  // Takes in a chunk of the scan (16384 sectors, fewer at the device's end).
  // Chunks that end before `keepFrom` go first. The chunk is appended when
  // it follows the last one held, with the oldest leaving when all eight
  // slots are full; any other chunk starts the window anew.
  void Add(std::span<const uint8_t> chunk, uint64_t firstSector, uint64_t keepFrom, bool endsDevice);
  // Empties the window and releases its memory.
  void Release();

  bool empty() const { return count_ == 0; }
  uint64_t firstSector() const { return first_; }
  uint32_t count() const { return count_; }
  // One past the last sector held.
  uint64_t endSector() const { return first_ + sectors_; }
  CarveBuffer Buffer() const;

 private:
  void Restart(std::span<const uint8_t> chunk, uint64_t firstSector, bool endsDevice);
  void DropFront(uint32_t chunks);

  TrackedBytes bytes_;
  uint64_t first_ = 0;
  uint32_t count_ = 0;
  uint64_t sectors_ = 0;  // the last chunk may be short
  bool endsDevice_ = false;
};

}  // namespace vorsa
