// LZNT1, the compression of NTFS compressed files.
//
// A compressed unit (16 clusters) is stored as a sequence of chunks, each
// standing for 4096 bytes of data:
//     u16  header: bits 0..11 the chunk's data bytes less 1, bit 15 set when
//          the chunk is compressed; a 0 header ends the unit
//   uncompressed chunk: the bytes as they are
//   compressed chunk: groups of a flag byte and eight tokens, bit i of the
//          flag for token i: 0 a literal byte, 1 a u16 back-reference whose
//          split between offset and length depends on how far into the
//          4096 bytes the chunk has come.
// Data a chunk leaves short of 4096 bytes, and chunks missing at the unit's
// end, are zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

constexpr size_t kLznt1ChunkBytes = 4096;

// Decompresses the chunks in `compressed` into `unit` (the whole unit's data,
// any length); what the chunks do not cover is zeroed. Damaged when a chunk
// runs past the compressed bytes or a back-reference points before the
// chunk's start or past its 4096 bytes.
std::optional<Damage> DecompressLznt1(ByteView compressed, std::span<uint8_t> unit, uint64_t deviceOffset);

}  // namespace vorsa
