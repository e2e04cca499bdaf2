#include "video/atom_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "carve/qt_atoms.h"
#include "video/sample_chains.h"
#include "video/video_hits.h"

namespace vorsa {
namespace {

constexpr uint32_t kFtyp = FourCc("ftyp");
constexpr uint32_t kMoov = FourCc("moov");
constexpr uint32_t kMdat = FourCc("mdat");
constexpr size_t kSector = 512;
constexpr size_t kAtomHeader = 8;
// A NAL unit of a sample is shorter than this (4 MiB): a longer length field
// is not one.
constexpr uint32_t kMaxNalLength = 1u << 22;

bool IsH264SliceFirst(uint8_t header, uint8_t next) {
  const uint8_t type = header & 0x1F;
  const bool referenced = (header & 0x60) != 0;
  // first_mb_in_slice is 0 in the slice that opens a picture: its ue(v)
  // code is the single bit 1.
  const bool opensPicture = (next & 0x80) != 0;
  return (type == 1 || (type == 5 && referenced)) && opensPicture;
}

bool IsH264ProfileIdc(uint8_t profile) {
  switch (profile) {
    case 66: case 77: case 88: case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118:
    case 128: case 138: case 139: case 134: case 135: return true;
    default: return false;
  }
}

bool OpensH264Sample(uint32_t length, uint8_t header, uint8_t next) {
  if ((header & 0x80) != 0) return false;
  const uint8_t type = header & 0x1F;
  if (type == 1 || type == 5) return IsH264SliceFirst(header, next);
  if (type == 6) return header == 0x06;                              // SEI
  if (type == 7) return (header & 0x60) != 0 && IsH264ProfileIdc(next);  // sequence parameter set
  if (type == 9) return header == 0x09 && length == 2;               // access-unit delimiter
  return false;
}

bool OpensH265Sample(uint8_t header0, uint8_t header1, uint8_t next) {
  // Layer 0, temporal id 0: the second header byte is 1.
  if ((header0 & 0x81) != 0 || header1 != 0x01) return false;
  const uint8_t type = header0 >> 1;
  if (type <= 9 || (type >= 16 && type <= 21)) return (next & 0x80) != 0;  // first slice segment of its picture
  return type == 32 || type == 33 || type == 35 || type == 39;  // VPS, SPS, delimiter, prefix SEI
}

}  // namespace

void ChunkAtoms::Clear() {
  atoms.clear();
  sample20.clear();
  sample02.clear();
  sample01.clear();
  sampleNal.clear();
  chainSeeds.clear();
}

bool OpensSampleNal(const ByteView& bytes, size_t at) {
  if (!bytes.Has(at, 7)) return false;
  const uint32_t length = bytes.Be32(at);
  if (length < 2 || length >= kMaxNalLength) return false;
  const uint8_t h0 = bytes.U8(at + 4);
  const uint8_t h1 = bytes.U8(at + 5);
  return OpensH264Sample(length, h0, h1) || OpensH265Sample(h0, h1, bytes.U8(at + 6));
}

namespace {

// The tests of one position p, whose 4-byte length is `length`.
inline void TestPosition(const ByteView& bytes, size_t p, uint64_t firstByte, const SampleStartSwitches& switches,
                         ChunkAtoms& out) {
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  const uint8_t b0 = data[p];
  const uint8_t typeFirst = p + 4 < size ? data[p + 4] : 0;
  if ((b0 != 0 && typeFirst != 'f' && typeFirst != 'm') || p + 4 > size) return;
  const uint32_t length = bytes.Be32(p);
  if (length != 0 && p + kAtomHeader <= size) {
    const uint32_t type = bytes.Be32(p + 4);
    if (type == kFtyp) {
      if (p % kSector == 0 && length >= kAtomHeader && length <= kMaxFtypSize)
        out.atoms.push_back({kVideoFtyp, firstByte + p, length});
      return;
    }
    if (type == kMoov) {
      if (length >= kAtomHeader && length < kMaxMoovSize) out.atoms.push_back({kVideoMoov, firstByte + p, length});
      return;
    }
    if (type == kMdat) {
      const uint64_t atomSize = length == 1 ? bytes.Be64(p + 8) : length;
      if (length != 1 || bytes.Has(p + 8, 8)) out.atoms.push_back({kVideoMdat, firstByte + p, atomSize});
      return;
    }
  }
  if (b0 != 0) return;
  const auto offset = static_cast<uint32_t>(p);
  if (switches.sample20 && p % 4 == 0 && (length == 0x20 || length == 0x24 || length == 0x28))
    out.sample20.push_back(offset);
  if (switches.sample02 && length == 2) out.sample02.push_back(offset);
  if (switches.sample01 && (length >> 8) == 1) out.sample01.push_back(offset);
  if (switches.sampleNal && OpensSampleNal(bytes, p)) out.sampleNal.push_back(offset);
  if (switches.sampleChains && length > SampleChainFinder::kMinUnit && length < SampleChainFinder::kMaxUnit)
    out.chainSeeds.push_back(offset);
}

// Sixteen bytes as one vector (compiled to SSE2 on x86-64, NEON on ARM).
using Bytes16 = uint8_t __attribute__((vector_size(16)));

inline Bytes16 Load16(const uint8_t* at) {
  Bytes16 bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

// Bytes the filter of a block reads past its first position.
constexpr size_t kBlockReach = 16 + 5;

// The high bit of every byte.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Byte j of a vector is the byte at the lowest address but j, and lands in
// bits 8j to 8j + 7 of the words it is copied to.
static_assert(std::endian::native == std::endian::little, "the filter reads vectors as little-endian words");

// The positions [p, p + 16) that may start something, as the high bits of
// two words (bit 8j + 7 of the first for p + j, of the second for p + 8 + j).
// Every find but a long atom needs a big-endian length from 2 to below
// 4 MiB at its position: a zero high byte, a second byte below 0x40 and not
// all four bytes zero. That takes in every ftyp (at most 510 bytes); a moov
// or mdat of 4 MiB or more needs "mo" or "md" four bytes on (its type).
inline std::array<uint64_t, 2> CandidateMarks(const uint8_t* at) {
  // Zeros, as in free space, start nothing: twenty of them skip a block.
  const Bytes16 b0 = Load16(at);
  const Bytes16 types = Load16(at + 4);
  std::array<uint64_t, 2> words;
  const Bytes16 both = b0 | types;
  std::memcpy(words.data(), &both, sizeof words);
  if ((words[0] | words[1]) == 0) return {0, 0};
  const Bytes16 b1 = Load16(at + 1);
  const Bytes16 lowBytes = b1 | Load16(at + 2) | Load16(at + 3);
  const Bytes16 seconds = Load16(at + 5);
  const Bytes16 marks = ((b0 == 0) & ((b1 & 0xC0) == 0) & (lowBytes != 0)) |
                        ((types == 'm') & ((seconds == 'o') | (seconds == 'd')));
  std::memcpy(words.data(), &marks, sizeof words);
  return {words[0] & kHighBits, words[1] & kHighBits};
}

}  // namespace

void FindAtomsAndSampleStarts(ByteView bytes, size_t positions, uint64_t firstByte, const SampleStartSwitches& switches,
                              ChunkAtoms& out) {
  positions = std::min(positions, bytes.size());
  const uint8_t* data = bytes.data();
  size_t p = 0;
  // Sixteen positions at a time, reading no byte past the view; only the
  // positions the filter marks get the full tests.
  for (; p + 16 <= positions && p + kBlockReach <= bytes.size(); p += 16) {
    const std::array<uint64_t, 2> marks = CandidateMarks(data + p);
    if ((marks[0] | marks[1]) == 0) continue;
    for (size_t half = 0; half < 2; ++half)
      for (uint64_t m = marks[half]; m != 0; m &= m - 1)
        TestPosition(bytes, p + 8 * half + static_cast<size_t>(std::countr_zero(m)) / 8, firstByte, switches, out);
  }
  for (; p < positions; ++p) TestPosition(bytes, p, firstByte, switches, out);
}

}  // namespace vorsa
