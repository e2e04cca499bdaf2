// What the NTFS fuzzers feed arbitrary bytes to, kept apart from their
// entry points so that an input they find can be replayed from a test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filesys/ntfs/ntfs_data.h"
#include "filesys/ntfs/ntfs_index.h"
#include "filesys/ntfs/ntfs_lznt1.h"
#include "filesys/ntfs/ntfs_recycle.h"
#include "filesys/ntfs/ntfs_runs.h"
#include "layout/ntfs_record.h"

namespace vorsa::fuzz {

// Stores the update sequence into every stride's ending as writing a record
// does, so that most inputs get past the fixup to the attributes.
inline void WriteSequence(std::vector<uint8_t>& block) {
  const size_t array = block[4] | size_t{block[5]} << 8;
  for (size_t stride = 1; stride * 512 <= block.size() && array + 2 * stride + 1 < 512; ++stride) {
    block[stride * 512 - 2] = block[array];
    block[stride * 512 - 1] = block[array + 1];
  }
}

// A block of 1024 or 4096 bytes from the input; the input's last byte says
// which size and whether the strides are left torn.
inline std::vector<uint8_t> BlockOf(const uint8_t* data, size_t size) {
  const uint8_t choice = size != 0 ? data[size - 1] : 0;
  std::vector<uint8_t> block((choice & 2) != 0 ? 4096 : 1024, 0);
  std::copy_n(data, std::min(size, block.size()), block.begin());
  if ((choice & 1) == 0) WriteSequence(block);
  return block;
}

// A file record, and everything that follows from its attributes: the data
// stream, its runs on a small volume, its layout, and its value taken for
// LZNT1 chunks.
inline void FuzzMftRecord(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block = BlockOf(data, size);
  Parsed<MftRecord> record = ParseMftRecord(block, 0);
  if (!record) return;
  if (record->attributeList && record->attributeList->resident)
    DecodeAttributeList(ByteView(record->attributeList->value), 0);
  Parsed<DataStream> stream = AssembleDataStream(*record, nullptr, {}, 4096, 0);
  if (!stream || !stream->present) return;
  if (stream->resident) {
    std::vector<uint8_t> unit(65536);
    DecompressLznt1(ByteView(stream->value), unit, 0);
    return;
  }
  std::vector<DataRun> runs = stream->runs;
  if (ResolveRunSectors(runs, {2048, 8, 1 << 20}, 0)) return;
  const uint8_t unit = stream->Compressed() ? stream->compressionUnit : 0;
  LayOutRuns(runs, stream->realSize, stream->initializedSize, unit, 8);
  EncodeRunList(runs);
}

// An index record (and the owner of the block at the input's start) and a
// recycle-bin $I file.
inline void FuzzIndexAndRecycleInfo(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  IndexBlockOwner(input, 0);
  std::vector<uint8_t> block = BlockOf(data, size);
  ParseIndexRecord(block, 0);
  ParseRecycleInfo(input, 0);
}

}  // namespace vorsa::fuzz
