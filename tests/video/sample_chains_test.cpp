#include "video/sample_chains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "video/atom_pass.h"

namespace vorsa {
namespace {

constexpr size_t kChunk = 1 << 20;

// Writes units of `lengths` (4-byte big-endian length, then that many
// bytes of 0xEE) from `at`; returns where each starts.
std::vector<uint64_t> PutUnits(std::vector<uint8_t>& device, size_t at, const std::vector<uint32_t>& lengths) {
  std::vector<uint64_t> starts;
  for (const uint32_t length : lengths) {
    starts.push_back(at);
    for (int k = 0; k < 4; ++k) device[at + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
    std::fill_n(device.begin() + static_cast<ptrdiff_t>(at + 4), length, 0xEE);
    at += 4 + length;
  }
  return starts;
}

// The chains found in `device`, chunk by chunk as a scan reads it, as
// device bytes; `gapAfterChunk` makes the chunks after it seem to lie
// elsewhere on the device.
std::vector<uint64_t> ChainStarts(const std::vector<uint8_t>& device, size_t gapAfterChunk = SIZE_MAX) {
  SampleChainFinder finder;
  std::vector<ChunkChains> found;
  SampleStartSwitches seedsOnly{false, false, false, false, true};
  for (size_t chunk = 0; chunk * kChunk < device.size(); ++chunk) {
    const ByteView bytes(device.data() + chunk * kChunk, kChunk);
    const uint64_t firstByte = chunk * kChunk + (chunk > gapAfterChunk ? 0x40000000 : 0);
    ChunkAtoms atoms;
    FindAtomsAndSampleStarts(bytes, bytes.size(), firstByte, seedsOnly, atoms);
    finder.Chunk(bytes, firstByte, atoms.chainSeeds, found);
  }
  finder.End(found);
  std::vector<uint64_t> starts;
  for (const ChunkChains& chains : found)
    for (const uint32_t offset : chains.unitStarts) starts.push_back(chains.chunkFirstByte + offset);
  return starts;
}

TEST(SampleChains, TakeEveryUnitWithTwoMoreAheadOnceAcrossChunksAndNoShortRun) {
  std::vector<uint8_t> device(3 * kChunk, 0);
  // Ten units, eight in the first chunk and two in the second: the last
  // two only vouch for the ones before them.
  std::vector<uint32_t> lengths;
  for (uint32_t k = 0; k < 10; ++k) lengths.push_back(60000 + 9000 * k);
  const std::vector<uint64_t> chain = PutUnits(device, kChunk - 700000, lengths);
  ASSERT_LT(chain[7], kChunk);
  ASSERT_GT(chain[8], kChunk);
  // Three units at the end of the second chunk, seven in the third.
  const std::vector<uint64_t> late = PutUnits(device, 2 * kChunk - 100000, std::vector<uint32_t>(10, 40000));
  // Six units, one too few; then a length of 8192, which is no unit, before
  // seven that make a chain.
  PutUnits(device, 2 * kChunk + 500000, {8193, 9000, 9000, 9000, 9000, 9000});
  const std::vector<uint64_t> seven =
      PutUnits(device, 2 * kChunk + 700000, {8192, 9000, 9000, 9000, 9000, 9000, 9000, 9000});

  std::vector<uint64_t> expected(chain.begin(), chain.end() - 2);
  expected.insert(expected.end(), late.begin(), late.end() - 2);
  expected.insert(expected.end(), seven.begin() + 1, seven.end() - 2);
  std::vector<uint64_t> found = ChainStarts(device);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);

  // The second chunk read from elsewhere: the chain ends with the first.
  const std::vector<uint64_t> cut = ChainStarts(device, 0);
  ASSERT_GE(cut.size(), 6u);
  EXPECT_EQ(std::vector<uint64_t>(cut.begin(), cut.begin() + 6), std::vector<uint64_t>(chain.begin(), chain.begin() + 6));
  EXPECT_EQ(cut.size(), 6u + 8u + 5u);
}

}  // namespace
}  // namespace vorsa
