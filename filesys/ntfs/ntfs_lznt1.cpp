/*
 * Decompresses LZNT1 data one unit at a time. DecompressLznt1 zeroes the output and then walks the
 * chunk headers. Stored chunks are copied as they are, and compressed ones go to DecodeChunk,
 * which expands flag-byte groups of literals and back-references into one 4096-byte slot.
 */
#include "filesys/ntfs/ntfs_lznt1.h"

#include <algorithm>
#include <cstring>

namespace vorsa {
namespace {

constexpr std::string_view kStructure = "LZNT1 chunk";
constexpr uint16_t kChunkCompressed = 0x8000;
constexpr uint16_t kChunkSizeMask = 0x0FFF;

// Decodes one compressed chunk into `out` (at most 4096 bytes); returns the
// damage of the first token that does not hold up.
std::optional<Damage> DecodeChunk(ByteView chunk, std::span<uint8_t> out, uint64_t deviceOffset) {
  StructureCheck check(kStructure, deviceOffset);
  size_t in = 0;
  size_t pos = 0;
  while (in < chunk.size() && pos < out.size()) {
    const uint8_t flags = chunk.U8(in++);
    for (int bit = 0; bit < 8 && in < chunk.size() && pos < out.size(); ++bit) {
      if ((flags & (1 << bit)) == 0) {
        out[pos++] = chunk.U8(in++);
        continue;
      }
      // A back-reference needs two input bytes and at least one byte already written.
      check.Require(chunk.Has(in, 2), in, "back-reference", "cut off by the chunk's end")
          .Require(pos != 0, in, "back-reference", "before any byte of the chunk");
      if (check.failed()) return std::move(check).damage();
      const uint16_t token = chunk.U16(in);
      // The further into the chunk, the more bits the offset takes.
      unsigned offsetBits = 4;
      // Example: at pos 17, p starts at 16, so offsetBits is 5 and lengthBits is 11; up to pos 16
      // the split stays 4 and 12.
      for (size_t p = pos - 1; p >= 0x10; p >>= 1) ++offsetBits;
      const unsigned lengthBits = 16 - offsetBits;
      // Example with 12 length bits: token 0x1005 gives offset 2 and length 8, repeating the last
      // two bytes four times.
      const size_t offset = (token >> lengthBits) + 1u;
      const size_t length = (token & ((1u << lengthBits) - 1)) + 3u;
      check.Require(offset <= pos, in, "back-reference", "points before the chunk's start")
          .Require(length <= out.size() - pos, in, "back-reference", "copies past the chunk's 4096 bytes");
      if (check.failed()) return std::move(check).damage();
      in += 2;
      // Byte by byte: the source may overlap what is being written.
      for (size_t i = 0; i < length; ++i, ++pos) out[pos] = out[pos - offset];
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Damage> DecompressLznt1(ByteView compressed, std::span<uint8_t> unit, uint64_t deviceOffset) {
  // Zeroing first leaves whatever the chunks do not reach as zeros.
  std::fill(unit.begin(), unit.end(), uint8_t{0});
  StructureCheck check(kStructure, deviceOffset);
  size_t in = 0;
  for (size_t out = 0; out < unit.size() && compressed.Has(in, 2); out += kLznt1ChunkBytes) {
    const uint16_t header = compressed.U16(in);
    if (header == 0) break;
    // A header of 0xB00F has the compressed bit set and 15 + 1 = 16 data bytes.
    const size_t bytes = (header & kChunkSizeMask) + 1u;
    check.Require(compressed.Has(in + 2, bytes), in, "chunk header", "the chunk runs past the compressed data");
    if (check.failed()) return std::move(check).damage();
    const ByteView chunk = compressed.Sub(in + 2, bytes);
    // Each chunk fills the next 4096-byte slot, which is shortened where the unit ends sooner.
    const std::span<uint8_t> target = unit.subspan(out, std::min(kLznt1ChunkBytes, unit.size() - out));
    if ((header & kChunkCompressed) == 0) {
      // A stored chunk longer than its slot is cut to the slot.
      std::memcpy(target.data(), chunk.data(), std::min(bytes, target.size()));
    } else if (auto damage = DecodeChunk(chunk, target, deviceOffset + in + 2)) {
      return damage;
    }
    in += 2 + bytes;
  }
  return std::nullopt;
}

}  // namespace vorsa
