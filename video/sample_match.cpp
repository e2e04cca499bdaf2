/*
 * Indexes candidate device positions and slides a movie's sample offsets over them.
 * SampleCandidates keeps the positions ascending, with one claimed flag per entry, a live count,
 * and buckets of indices keyed by position mod 512. MatchSamplePositions only reads the candidates
 * (their buckets, live flags and Contains) and never claims. Claim takes a match's positions out
 * afterwards. FillSamplePositions then fills the zeros of that same result vector in place, or
 * refuses the match.
 */
#include "video/sample_match.h"

#include <algorithm>

namespace vorsa {
namespace {

// Anchors are tried only at candidates in the same sector slot: a sample at file offset 1300 is
// tried only where position mod 512 is 276, so a piece is assumed to be displaced by whole
// sectors.
constexpr uint32_t kSector = 512;
// An anchor is four samples in a row: the one tried and three after it.
constexpr size_t kAnchorFollowers = 3;
// A match keeps only movies whose first matched sample is among these.
constexpr size_t kLatestFirstMatch = 50;

// The position of sample `to` when sample `from` lies at `at`; nothing when
// it would fall outside 64 bits.
std::optional<uint64_t> Displaced(uint64_t at, uint64_t fromOffset, uint64_t toOffset) {
  // For example, at 10000 with offsets 300 to 1000 gives 10700, and 1000 to 300 gives 9300; a step
  // larger than `at` gives nothing instead of wrapping.
  if (toOffset >= fromOffset) {
    const uint64_t step = toOffset - fromOffset;
    if (at > UINT64_MAX - step) return std::nullopt;
    return at + step;
  }
  const uint64_t step = fromOffset - toOffset;
  if (at < step) return std::nullopt;
  return at - step;
}

}  // namespace

// Every candidate starts live, so live_ equals the count, and there are 512 empty buckets, one per
// sector offset.
SampleCandidates::SampleCandidates(std::vector<uint64_t> sorted)
    : positions_(std::move(sorted)), claimed_(positions_.size(), false), live_(positions_.size()),
      bySectorOffset_(kSector) {
  // Indices are appended in increasing order, so each bucket also lists its positions ascending.
  for (size_t i = 0; i < positions_.size(); ++i)
    bySectorOffset_[positions_[i] % kSector].push_back(static_cast<uint32_t>(i));
}

// Relies on positions_ being sorted: lower_bound finds the first position at or above `position`,
// and claimed entries are then skipped forward, so the result may lie past `position`.
size_t SampleCandidates::FindFrom(uint64_t position, size_t from) const {
  if (from >= positions_.size()) return npos;
  auto it = std::lower_bound(positions_.begin() + static_cast<ptrdiff_t>(from), positions_.end(), position);
  for (; it != positions_.end(); ++it) {
    const auto index = static_cast<size_t>(it - positions_.begin());
    if (!claimed_[index]) return index;
  }
  return npos;
}

// Unlike FindFrom, only an exactly equal position counts.
bool SampleCandidates::Contains(uint64_t position, size_t from, size_t* at) const {
  if (from >= positions_.size()) return false;
  auto it = std::lower_bound(positions_.begin() + static_cast<ptrdiff_t>(from), positions_.end(), position);
  // Equal positions sit side by side; any live one will do.
  for (; it != positions_.end() && *it == position; ++it) {
    const auto index = static_cast<size_t>(it - positions_.begin());
    if (!claimed_[index]) {
      *at = index;
      return true;
    }
  }
  return false;
}

// Sorting lets one forward pass over positions_ serve every matched position; 0 marks an unmatched
// sample and is skipped.
void SampleCandidates::Claim(std::span<const uint64_t> matched) {
  std::vector<uint64_t> sorted(matched.begin(), matched.end());
  std::sort(sorted.begin(), sorted.end());
  size_t i = 0;
  for (const uint64_t position : sorted) {
    if (position == 0) continue;
    while (i < positions_.size() && positions_[i] < position) ++i;
    // Every copy of an equal position is claimed, and live_ drops only for entries not claimed
    // before, so claiming a position twice changes nothing.
    for (size_t j = i; j < positions_.size() && positions_[j] == position; ++j) {
      if (!claimed_[j]) {
        claimed_[j] = true;
        --live_;
      }
    }
  }
}

// Offsets of 512 or more have no bucket and give an empty span.
std::span<const uint32_t> SampleCandidates::WithSectorOffset(uint32_t offset) const {
  if (offset >= bySectorOffset_.size()) return {};
  return bySectorOffset_[offset];
}

std::optional<std::vector<uint64_t>> MatchSamplePositions(std::span<const uint64_t> offsets,
                                                         const SampleCandidates& candidates) {
  const size_t count = offsets.size();
  std::vector<uint64_t> matched(count, 0);
  uint32_t failures = 0;
  // Sample 0 is left to the fill; anchors need three samples after them
  // and the run needs room to grow, so the last six samples start none.
  for (size_t k = 1; k + 6 < count;) {
    std::optional<size_t> anchorIndex;
    if (k + 4 < count) {
      // Tries candidates in the sample's sector slot in ascending order and keeps the first one
      // whose three followers are all present.
      for (const uint32_t index : candidates.WithSectorOffset(static_cast<uint32_t>(offsets[k] % kSector))) {
        if (!candidates.live(index)) continue;
        const uint64_t c = candidates[index];
        // Each follower is searched from the index where the one before it was found, so the
        // followers must lie at or after the anchor in the sorted list.
        size_t at = index;
        bool anchored = true;
        for (size_t t = 1; t <= kAnchorFollowers && anchored; ++t) {
          const std::optional<uint64_t> expected = Displaced(c, offsets[k], offsets[k + t]);
          anchored = expected && candidates.Contains(*expected, at, &at);
        }
        if (anchored) {
          anchorIndex = index;
          break;
        }
      }
    }
    // Failures count over the whole movie, not per piece; the 51st one discards the entire match,
    // even pieces already followed.
    if (!anchorIndex) {
      if (++failures > kMaxAnchorFailures) return std::nullopt;
      k += 3;
      continue;
    }
    // The anchor's followers are not copied here; the loop below finds them again, each sample
    // predicted from the last sample matched.
    matched[k] = candidates[*anchorIndex];
    size_t last = k;
    size_t lastUsed = *anchorIndex;
    uint32_t misses = 0;
    for (size_t i = k + 1; i < count && misses < kMaxMissesInRow; ++i) {
      const std::optional<uint64_t> expected = Displaced(matched[last], offsets[last], offsets[i]);
      size_t at = 0;
      // Searching from lastUsed + 1 keeps matched candidates strictly ascending and stops a single
      // candidate from serving two samples.
      if (expected && candidates.Contains(*expected, lastUsed + 1, &at)) {
        matched[i] = *expected;
        last = i;
        lastUsed = at;
        misses = 0;
      } else {
        ++misses;
      }
    }
    // The next anchor search starts right after the last matched sample, so the samples missed at
    // the piece's end are tried again as anchors.
    k = last + 1;
  }
  return matched;
}

bool FillSamplePositions(std::span<const uint64_t> offsets, std::vector<uint64_t>& positions) {
  const size_t count = offsets.size();
  if (positions.size() != count) return false;
  size_t first = count;
  size_t last = 0;
  size_t matches = 0;
  for (size_t i = 0; i < count; ++i) {
    if (positions[i] == 0) continue;
    first = std::min(first, i);
    last = i;
    ++matches;
  }
  // count / 4 rounds down, so 10 samples need 2 matches; the zero check still refuses a movie of
  // fewer than 4 samples that matched nothing.
  if (matches == 0 || matches < count / 4 || first > kLatestFirstMatch) return false;
  auto from = [&](size_t anchor, size_t i) { return Displaced(positions[anchor], offsets[anchor], offsets[i]); };
  for (size_t i = 0; i < count; ++i) {
    if (positions[i] != 0) continue;
    // A gap sample takes i - 1, already filled earlier in this same pass, so the whole gap carries
    // the displacement of the matched sample before it.
    const size_t anchor = i < first ? first : i > last ? last : i - 1;
    const std::optional<uint64_t> position = from(anchor, i);
    // 0 cannot be stored because it means unmatched; on this refusal the positions filled so far
    // stay written.
    if (!position || *position == 0) return false;
    positions[i] = *position;
  }
  return true;
}

}  // namespace vorsa
