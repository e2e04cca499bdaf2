#include "video/sample_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vorsa {
namespace {

// A movie of `count` samples of 700 to 3000 bytes from file offset 48.
std::vector<uint64_t> SampleOffsets(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint64_t> offsets;
  uint64_t at = 48;
  for (size_t i = 0; i < count; ++i) {
    offsets.push_back(at);
    at += 700 + random() % 2300;
  }
  return offsets;
}

// Where each sample lies when the file is cut at `cut` (a sector boundary)
// and its first piece lies at `first`, its second at `second`.
std::vector<uint64_t> Placed(const std::vector<uint64_t>& offsets, uint64_t cut, uint64_t first, uint64_t second) {
  std::vector<uint64_t> positions;
  for (const uint64_t offset : offsets) positions.push_back(offset < cut ? first + offset : second + (offset - cut));
  return positions;
}

std::vector<uint64_t> WithNoise(std::vector<uint64_t> positions, uint32_t seed) {
  std::mt19937_64 random(seed);
  for (int i = 0; i < 2000; ++i) positions.push_back(random() % (uint64_t{1} << 30));
  std::sort(positions.begin(), positions.end());
  return positions;
}

TEST(SampleMatch, FindsBothPiecesOfACutFile) {
  const std::vector<uint64_t> offsets = SampleOffsets(200, 1);
  const uint64_t cut = (offsets[90] + 600) / 512 * 512;
  const std::vector<uint64_t> truth = Placed(offsets, cut, 0x100000, 0x4000000);
  // Samples inside a piece without a candidate are stepped over and filled
  // in. (Next to the cut the fill cannot tell which piece a sample lies in:
  // the rebuild checks those samples on the device.)
  std::vector<uint64_t> seen;
  for (size_t i = 0; i < truth.size(); ++i)
    if (i % 17 != 5 || (i > 84 && i < 98)) seen.push_back(truth[i]);
  const SampleCandidates candidates(WithNoise(seen, 2));
  std::optional<std::vector<uint64_t>> matched = MatchSamplePositions(offsets, candidates);
  ASSERT_TRUE(matched);
  ASSERT_TRUE(FillSamplePositions(offsets, *matched));
  EXPECT_EQ(*matched, truth);
}

TEST(SampleMatch, APositionServesOneMovieOnly) {
  const std::vector<uint64_t> offsets = SampleOffsets(60, 3);
  const std::vector<uint64_t> truth = Placed(offsets, UINT64_MAX, 0x200000, 0);
  SampleCandidates candidates(truth);
  std::optional<std::vector<uint64_t>> first = MatchSamplePositions(offsets, candidates);
  ASSERT_TRUE(first && FillSamplePositions(offsets, *first));
  candidates.Claim(*first);
  EXPECT_EQ(candidates.size(), 0u);
  std::optional<std::vector<uint64_t>> second = MatchSamplePositions(offsets, candidates);
  EXPECT_FALSE(second && FillSamplePositions(offsets, *second));
}

// A match is kept only with a quarter of the samples seen, the first among
// the first 51; movies of fewer than 8 samples never anchor.
TEST(SampleMatch, KeepsOnlyMatchesThatSawEnough) {
  struct Case {
    const char* what;
    size_t samples;
    size_t firstSeen;  // samples before this one have no candidate
    size_t every;      // then one in this many has one
    bool kept;
  };
  const Case cases[] = {
      {"every sample seen", 100, 0, 1, true},
      {"seven samples", 7, 0, 1, false},
      {"eight samples", 8, 0, 1, true},
      {"first seen at sample 46", 200, 46, 1, true},
      {"first seen at sample 60", 200, 60, 1, false},
  };
  for (const Case& c : cases) {
    const std::vector<uint64_t> offsets = SampleOffsets(c.samples, 7);
    const std::vector<uint64_t> truth = Placed(offsets, UINT64_MAX, 0x300000, 0);
    std::vector<uint64_t> seen;
    for (size_t i = c.firstSeen; i < truth.size(); i += c.every) seen.push_back(truth[i]);
    const SampleCandidates candidates(WithNoise(seen, 9));
    std::optional<std::vector<uint64_t>> matched = MatchSamplePositions(offsets, candidates);
    const bool kept = matched && FillSamplePositions(offsets, *matched);
    EXPECT_EQ(kept, c.kept) << c.what;
    if (kept) {
      EXPECT_EQ(*matched, truth) << c.what;
    }
  }
}

}  // namespace
}  // namespace vorsa
