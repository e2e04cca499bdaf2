// Sliding a movie's sample offsets over the places on the disk where
// samples may start, until they line up.
//
// Within one piece of a fragmented file every sample lies at its file offset
// plus the same displacement, so four samples in a row whose distances
// match four candidates exactly anchor a piece; the piece is followed
// sample by sample for as long as the candidates keep matching, and the
// next piece is anchored after it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorsa {

// Candidate device positions of one source, ascending, of which a match
// claims the ones it uses so that no position serves two videos.
class SampleCandidates {
 public:
  SampleCandidates() = default;
  explicit SampleCandidates(std::vector<uint64_t> sorted);

  size_t size() const { return live_; }
  // The index of the first live candidate at or after `position`, from
  // index `from` on; npos when none.
  size_t FindFrom(uint64_t position, size_t from) const;
  // True when `position` is a live candidate at index `from` or later;
  // its index goes to `*at`.
  bool Contains(uint64_t position, size_t from, size_t* at) const;
  uint64_t operator[](size_t index) const { return positions_[index]; }
  size_t capacity() const { return positions_.size(); }
  bool live(size_t index) const { return !claimed_[index]; }
  // Takes every position of `matched` (0 = none) out of the candidates.
  void Claim(std::span<const uint64_t> matched);
  // Candidates whose position mod 512 is `offset`, ascending, live or not.
  std::span<const uint32_t> WithSectorOffset(uint32_t offset) const;

  static constexpr size_t npos = SIZE_MAX;

 private:
  std::vector<uint64_t> positions_;
  std::vector<bool> claimed_;
  size_t live_ = 0;
  // Indices of positions by their offset in the sector.
  std::vector<std::vector<uint32_t>> bySectorOffset_;
};

// Anchoring gives up after this many failed attempts in one movie.
constexpr uint32_t kMaxAnchorFailures = 50;
// A piece is followed until this many samples in a row have no candidate.
constexpr uint32_t kMaxMissesInRow = 15;

// The device position of every sample (0 for samples no anchored piece
// reached). Nothing when anchoring failed too often. A movie of fewer than
// 8 samples is never anchored and matches nothing.
std::optional<std::vector<uint64_t>> MatchSamplePositions(std::span<const uint64_t> offsets,
                                                         const SampleCandidates& candidates);

// Keeps a match only when at least a quarter of the samples matched and the
// first matched sample is among the first 51; then gives every sample
// before the first match and after the last one the displacement of that
// match, and every sample in a gap the displacement of the sample before
// it. False when the match is not kept.
bool FillSamplePositions(std::span<const uint64_t> offsets, std::vector<uint64_t>& positions);

}  // namespace vorsa
