// The sample tables of an MP4/QuickTime track: which chunk holds which
// samples (stsc), how large each sample is (stsz), and where each chunk lies
// in the file (stco, co64). Together they give the file offset of every
// sample, which is what the reassembly slides over the disk.
//
// Layouts (all big-endian, after the 8-byte box header and the 4-byte
// version-and-flags word):
//   stsc  u32 entry count, then per entry: u32 first chunk (1-based),
//         u32 samples per chunk, u32 sample description index
//   stsz  u32 uniform sample size (0: sizes listed), u32 sample count, then
//         when the uniform size is 0 one u32 size per sample
//   stco  u32 entry count, then one u32 chunk offset per chunk
//   co64  u32 entry count, then one u64 chunk offset per chunk
//
// Every count is checked against the bytes its box holds before anything is
// allocated: a table never claims more entries than its box could carry.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

struct StscEntry {
  uint32_t firstChunk = 0;  // 0-based
  uint32_t samplesPerChunk = 0;
};

// Sample sizes as stsz stores them: one size for all, or a list.
struct SampleSizes {
  uint32_t uniform = 0;  // nonzero: every sample has this size
  uint32_t count = 0;    // samples the box declares
  std::vector<uint32_t> listed;  // when uniform is 0: count sizes

  uint32_t SizeOf(uint32_t sample) const { return uniform != 0 ? uniform : listed[sample]; }
};

// The file offset and size of every sample of one track, in file order of
// its chunks.
struct SampleTable {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> sizes;
};

// No track of a moov this reassembly handles has more samples: 2^22 frames
// are 38 hours at 30 frames a second. A table that would need more is refused
// rather than built, so that a damaged count cannot fill memory.
constexpr uint32_t kMaxTrackSamples = 1u << 22;

// Each decoder takes the whole box (header included) and the device byte
// offset of its first byte, for the damage it reports.
Parsed<std::vector<StscEntry>> DecodeStsc(ByteView box, uint64_t deviceOffset);
Parsed<SampleSizes> DecodeStsz(ByteView box, uint64_t deviceOffset);
// stco and co64 alike; `wide` for co64.
Parsed<std::vector<uint64_t>> DecodeChunkOffsets(ByteView box, bool wide, uint64_t deviceOffset);

// The file offset of every sample: for each stsc entry, for each chunk of
// its run, for each of its samples while sizes remain, the chunk's offset
// plus the sizes of the chunk's earlier samples. The last entry's run ends
// with the last chunk. Damaged when an entry's first chunk does not follow
// the one before it or lies past the last chunk, when an offset would pass
// 2^63, or when the table would exceed kMaxTrackSamples.
Parsed<SampleTable> BuildSampleTable(const std::vector<StscEntry>& stsc, const SampleSizes& sizes,
                                     const std::vector<uint64_t>& chunkOffsets);

}  // namespace vorsa
