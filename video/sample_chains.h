// Chains of large length-prefixed units: the samples of a video whose frames
// are each one large NAL unit lie on the disk as a run of 4-byte lengths,
// each pointing at the next. Such a run survives in every piece of a
// fragmented file, so its unit starts are candidates for sample positions.
//
// A chain starts at a position where three units in a row have lengths
// between 8 KiB and 2 MiB, the next unit following each one's data; it
// takes every unit that still has two more such units ahead, and counts
// when it takes at least five. Chains may run past the end of the chunk
// they start in: they are finished with the next chunk when that one
// follows on the device, and cut off otherwise.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "foundation/byte_view.h"

namespace vorsa {

// The chains that started in one chunk, as offsets from its first byte.
struct ChunkChains {
  uint64_t chunkFirstByte = 0;
  std::vector<uint32_t> unitStarts;  // ascending
};

class SampleChainFinder {
 public:
  // Unit lengths a chain takes: above 8 KiB, below 2 MiB.
  static constexpr uint32_t kMinUnit = 8192;
  static constexpr uint32_t kMaxUnit = 0x200000;
  static constexpr uint32_t kFewestUnits = 5;
  // A chain reaches at most this far (32 MiB less a sector) from the first
  // byte of the chunk it starts in.
  static constexpr uint64_t kMaxReach = 0x1FFFE00;

  // Searches the chunk at device byte `firstByte` for chains starting at
  // `seeds` (offsets whose length lies in the unit range, ascending).
  // Chains of earlier chunks that wait for these bytes go on when the chunk
  // follows the last one; otherwise they end where their bytes ended.
  // Finished chains go to `done`.
  void Chunk(ByteView bytes, uint64_t firstByte, const std::vector<uint32_t>& seeds, std::vector<ChunkChains>& done);
  // The scan ended: chains still waiting end where their bytes ended.
  void End(std::vector<ChunkChains>& done);

 private:
  struct Walk {
    uint64_t chunkFirstByte = 0;
    uint64_t next = 0;            // device byte of the next unit to look at
    std::vector<uint64_t> units;  // device bytes of the valid units met, in order
  };
  // Follows the walk through `bytes` (at device byte `firstByte`); false
  // when it needs bytes past their end.
  bool Follow(Walk& walk, const ByteView& bytes, uint64_t firstByte) const;
  void Close(Walk& walk, std::vector<ChunkChains>& done);

  std::vector<Walk> waiting_;
  uint64_t nextByte_ = UINT64_MAX;  // where the last chunk ended
  std::set<uint64_t> covered_;      // unit starts taken by a chain, from the current chunk on
};

}  // namespace vorsa
