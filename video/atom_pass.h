// The per-byte pass over every chunk of a scan: the atoms of MP4/QuickTime
// files (ftyp at a sector start, moov, mdat) and the places where a video
// sample may start, by the byte patterns samples open with.
//
// It runs over every byte the scan reads, so it is the hot loop of the
// video reassembly: a vector filter looks at sixteen positions at a time and
// lets through only those that could start something, which alone get the
// full tests; nothing is allocated unless something is found.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/byte_view.h"

namespace vorsa {

// Which sample-start patterns are collected (the edition's "VideoSample*"
// switches, and the NAL units of H.264 and H.265 stored with length fields).
struct SampleStartSwitches {
  bool sample20 = true;  // 4-aligned big-endian lengths 0x20, 0x24, 0x28
  bool sample02 = true;  // a 4-byte length of 2: an access-unit delimiter
  bool sample01 = true;  // a start code 00 00 01
  bool sampleNal = true; // a NAL unit that can open a sample, behind a 4-byte length
  bool sampleChains = true;  // where chains of large length-prefixed units may start ("VideoSampleSize")
};

struct FoundAtom {
  uint8_t kind = 0;       // kVideoFtyp, kVideoMoov or kVideoMdat
  uint64_t position = 0;  // device byte of the atom's first byte
  uint64_t size = 0;      // the atom's size (mdat: its 64-bit size when the 32-bit field is 1)
};

// What one chunk holds.
struct ChunkAtoms {
  std::vector<FoundAtom> atoms;  // in position order
  // Offsets from the chunk's first byte, ascending.
  std::vector<uint32_t> sample20;
  std::vector<uint32_t> sample02;
  std::vector<uint32_t> sample01;
  std::vector<uint32_t> sampleNal;
  // Where a big-endian length lies in the range a chain of sample units
  // takes (SampleChainFinder): the chains are followed from these only.
  std::vector<uint32_t> chainSeeds;

  void Clear();
};

// The largest moov atom considered (32 MiB), and the largest ftyp (one
// sector's worth, as cameras write it).
constexpr uint32_t kMaxMoovSize = 0x2000000;
constexpr uint32_t kMaxFtypSize = 510;

// Searches the positions [0, `positions`) of `bytes`, which lie at device
// byte `firstByte` (a sector boundary). Every read stays inside `bytes`: a
// pattern that would need bytes past its end is not found here. `bytes`
// may extend beyond `positions` so that patterns starting near the end of
// a chunk are seen when the next bytes are at hand.
void FindAtomsAndSampleStarts(ByteView bytes, size_t positions, uint64_t firstByte, const SampleStartSwitches& switches,
                              ChunkAtoms& out);

// True when the bytes at `at` are a 4-byte big-endian length followed by a
// NAL unit header that can open a sample: an H.264 slice starting its
// picture, an IDR slice, SEI, parameter set or access-unit delimiter, or
// their H.265 counterparts.
bool OpensSampleNal(const ByteView& bytes, size_t at);

}  // namespace vorsa
