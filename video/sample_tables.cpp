/*
 * Decodes the stsc, stsz and stco/co64 tables from whole boxes and combines them into one offset
 * and size per sample. Each decoder reads its count fields through a ByteCursor, hands the cursor
 * to a StructureCheck, and checks the counts against the room the box has. It returns the check's
 * damage before reserving or reading any entry. BuildSampleTable then checks the decoded tables
 * against each other before walking them. DecodeStsc's first chunks are made zero-based, so they
 * index the vector DecodeChunkOffsets returns directly.
 */
#include "video/sample_tables.h"

namespace vorsa {
namespace {

constexpr size_t kFullBoxHeader = 12;  // size, type, version and flags
constexpr uint64_t kMaxOffset = uint64_t{1} << 63;

// The entries of `width` bytes a full box can hold after its header and a
// count field of its own.
uint64_t Room(const ByteView& box, size_t fixed, size_t width) {
  return box.size() >= fixed ? (box.size() - fixed) / width : 0;
}

}  // namespace

Parsed<std::vector<StscEntry>> DecodeStsc(ByteView box, uint64_t deviceOffset) {
  constexpr size_t kEntries = kFullBoxHeader + 4;
  constexpr size_t kEntry = 12;
  ByteCursor cursor(box);
  const uint32_t count = cursor.Be32At(kFullBoxHeader, "entry count");
  StructureCheck check("stsc box", deviceOffset);
  // Checking the count first keeps the reserve below bounded by the box's actual size.
  check.Fields(cursor).Require(count <= Room(box, kEntries, kEntry), kFullBoxHeader, "entry count",
                               "more entries than the box holds");
  if (check.failed()) return std::move(check).damage();
  std::vector<StscEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kEntries + size_t{i} * kEntry;
    const uint32_t first = box.Be32(at);
    // A first chunk of 0 is refused because subtracting 1 below would wrap it to the largest chunk
    // number.
    check.Require(first != 0, at, "first chunk", "chunks are numbered from 1");
    if (check.failed()) return std::move(check).damage();
    // Only the first two fields of each entry are kept; the sample description index is not read.
    entries.push_back({first - 1, box.Be32(at + 4)});
  }
  return entries;
}

Parsed<SampleSizes> DecodeStsz(ByteView box, uint64_t deviceOffset) {
  constexpr size_t kSizes = kFullBoxHeader + 8;
  ByteCursor cursor(box);
  SampleSizes sizes;
  sizes.uniform = cursor.Be32At(kFullBoxHeader, "sample size");
  sizes.count = cursor.Be32At(kFullBoxHeader + 4, "sample count");
  StructureCheck check("stsz box", deviceOffset);
  // With a uniform size, no list is read, so only the track cap limits the count.
  check.Fields(cursor)
      .Require(sizes.uniform != 0 || sizes.count <= Room(box, kSizes, 4), kFullBoxHeader + 4, "sample count",
               "more sizes than the box holds")
      .Require(sizes.count <= kMaxTrackSamples, kFullBoxHeader + 4, "sample count", "more samples than any track has");
  if (check.failed()) return std::move(check).damage();
  if (sizes.uniform == 0) {
    sizes.listed.reserve(sizes.count);
    for (uint32_t i = 0; i < sizes.count; ++i) sizes.listed.push_back(box.Be32(kSizes + size_t{i} * 4));
  }
  return sizes;
}

Parsed<std::vector<uint64_t>> DecodeChunkOffsets(ByteView box, bool wide, uint64_t deviceOffset) {
  constexpr size_t kOffsets = kFullBoxHeader + 4;
  const size_t width = wide ? 8 : 4;
  ByteCursor cursor(box);
  const uint32_t count = cursor.Be32At(kFullBoxHeader, "entry count");
  StructureCheck check(wide ? "co64 box" : "stco box", deviceOffset);
  check.Fields(cursor).Require(count <= Room(box, kOffsets, width), kFullBoxHeader, "entry count",
                               "more offsets than the box holds");
  if (check.failed()) return std::move(check).damage();
  std::vector<uint64_t> offsets;
  offsets.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kOffsets + size_t{i} * width;
    // stco's 32-bit offsets are widened, so both box kinds give the same vector.
    offsets.push_back(wide ? box.Be64(at) : box.Be32(at));
  }
  return offsets;
}

Parsed<SampleTable> BuildSampleTable(const std::vector<StscEntry>& stsc, const SampleSizes& sizes,
                                     const std::vector<uint64_t>& chunkOffsets) {
  // In this check, the second argument of Require carries an entry or chunk index rather than a
  // byte offset.
  StructureCheck check("sample table", 0);
  const uint64_t chunks = chunkOffsets.size();
  check.Require(!stsc.empty(), 0, "stsc", "no entries")
      .Require(sizes.count != 0, 0, "stsz", "no samples")
      .Require(chunks != 0, 0, "chunk offsets", "no chunks");
  if (check.failed()) return std::move(check).damage();
  for (size_t e = 0; e < stsc.size(); ++e) {
    // First chunks must strictly increase, so each run of chunks is non-empty and runs never
    // overlap.
    const bool follows = e == 0 || stsc[e].firstChunk > stsc[e - 1].firstChunk;
    check.Require(follows, e, "stsc first chunk", "does not follow the entry before")
        .Require(stsc[e].firstChunk < chunks, e, "stsc first chunk", "past the last chunk");
  }
  if (check.failed()) return std::move(check).damage();

  SampleTable table;
  uint32_t sample = 0;
  for (size_t e = 0; e < stsc.size() && sample < sizes.count; ++e) {
    // A run ends where the next entry's run begins; the last run ends at the final chunk.
    const uint64_t end = e + 1 < stsc.size() ? stsc[e + 1].firstChunk : chunks;
    for (uint64_t chunk = stsc[e].firstChunk; chunk < end && sample < sizes.count; ++chunk) {
      uint64_t offset = chunkOffsets[chunk];
      // Samples stop at the declared count, so chunks left over take none. Example: entries {0,3}
      // and {2,1} over 4 chunks with 8 samples give chunks 0 and 1 three samples each, then chunks
      // 2 and 3 one each.
      for (uint32_t k = 0; k < stsc[e].samplesPerChunk && sample < sizes.count; ++k, ++sample) {
        const uint32_t size = sizes.SizeOf(sample);
        // Keeping offset below 2^63 minus size means that offset + size stays below 2^63 and
        // cannot wrap.
        check.Require(offset < kMaxOffset - size, chunk, "chunk offset", "the samples run past 2^63")
            .Require(table.offsets.size() < kMaxTrackSamples, 0, "stsz", "more samples than any track has");
        if (check.failed()) return std::move(check).damage();
        table.offsets.push_back(offset);
        table.sizes.push_back(size);
        offset += size;
      }
    }
  }
  return table;
}

}  // namespace vorsa
