/*
 * Checks SectorRange, a first sector plus a count that may not pass kSectorLimit. The factories
 * Of, Between and Clamped either refuse or trim ranges whose end or byte offsets would wrap. The
 * members Contains, Overlaps, Clip and Sub relate one range to another. Most checks are driven by
 * row tables, and a failing row prints its first sector and count.
 */
#include "foundation/sector_range.h"

#include <gtest/gtest.h>

namespace vorsa {
namespace {

constexpr uint64_t kLimit = SectorRange::kSectorLimit;

// Range unwraps Of's optional with value(), so every pair passed to it must be one Of accepts; a
// refused pair would throw std::bad_optional_access.
SectorRange Range(uint64_t first, uint64_t count) { return SectorRange::Of(first, count).value(); }

TEST(SectorRangeTest, RefusesARangeWhoseEndOrByteOffsetsWouldWrap) {
  // Each row says whether Of should build the range at all; the ranges that are built are then
  // checked for their end and their byte conversions.
  struct Row {
    uint64_t first, count;
    bool made;
  };
  const Row rows[] = {
      {0, 0, true},
      {0, kLimit, true},
      {kLimit, 0, true},
      {kLimit - 1, 1, true},
      {kLimit, 1, false},
      {1, kLimit, false},
      {UINT64_MAX, 1, false},            // the sum wraps to 0
      {2, UINT64_MAX - 1, false},        // the sum wraps to 0 as well
      {UINT64_MAX / kSectorSize + 1, 0, false},  // its byte offset wraps
  };
  for (const Row& row : rows) {
    const std::optional<SectorRange> range = SectorRange::Of(row.first, row.count);
    EXPECT_EQ(range.has_value(), row.made) << row.first << "+" << row.count;
    if (!range) continue;
    EXPECT_EQ(range->end(), row.first + row.count);
    // Dividing the byte offset back by kSectorSize gives first again only if the multiplication to
    // bytes did not wrap.
    EXPECT_EQ(range->firstByte() / kSectorSize, row.first);  // no wrap on the way to bytes
    EXPECT_EQ(range->byteCount() / kSectorSize, row.count);
  }
  // Between takes an end, not a count: 10 to 20 is ten sectors. An end before the first sector, or
  // past the limit, gives no range.
  EXPECT_EQ(SectorRange::Between(10, 20), Range(10, 10));
  EXPECT_FALSE(SectorRange::Between(20, 10));
  EXPECT_FALSE(SectorRange::Between(0, kLimit + 1));

  // Clamping keeps what fits: a length that runs past the limit means "to the end".
  EXPECT_EQ(SectorRange::Clamped(100, UINT64_MAX), Range(100, kLimit - 100));
  EXPECT_EQ(SectorRange::Clamped(100, 8), Range(100, 8));
  // A first sector beyond the limit still gives a range from Clamped, an empty one, where Of would
  // give none.
  EXPECT_TRUE(SectorRange::Clamped(UINT64_MAX, 5).empty());
}

TEST(SectorRangeTest, ContainsOverlapsClipsAndTakesSubRanges) {
  const SectorRange volume = Range(2048, 1000);  // sectors 2048..3047
  EXPECT_TRUE(volume.Contains(2048));
  EXPECT_TRUE(volume.Contains(3047));
  EXPECT_FALSE(volume.Contains(3048));
  EXPECT_FALSE(volume.Contains(2047));
  // last is the final sector inside the range, end minus one: 2048 + 1000 - 1 = 3047.
  EXPECT_EQ(volume.last(), 3047u);

  struct Row {
    SectorRange other;
    bool contained, overlaps;
    SectorRange clipped;
  };
  // An empty range at the volume's end counts as contained but not overlapping. Clipping a range
  // that lies outside gives an empty range at the nearer edge: 3048 just after the volume, 2048
  // just before it.
  const Row rows[] = {
      {Range(2048, 1000), true, true, Range(2048, 1000)},
      {Range(2100, 10), true, true, Range(2100, 10)},
      {Range(3048, 0), true, false, Range(3048, 0)},   // empty at the end
      {Range(3000, 100), false, true, Range(3000, 48)},
      {Range(0, 2049), false, true, Range(2048, 1)},
      {Range(3048, 5), false, false, Range(3048, 0)},  // just after
      {Range(0, 2048), false, false, Range(2048, 0)},  // just before
      {Range(0, kLimit), false, true, volume},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(volume.Contains(row.other), row.contained) << row.other.first() << "+" << row.other.count();
    EXPECT_EQ(volume.Overlaps(row.other), row.overlaps) << row.other.first() << "+" << row.other.count();
    // Overlaps is checked in both directions to hold it symmetric.
    EXPECT_EQ(row.other.Overlaps(volume), row.overlaps) << row.other.first() << "+" << row.other.count();
    EXPECT_EQ(volume.Clip(row.other), row.clipped) << row.other.first() << "+" << row.other.count();
  }

  // Sub's offset is counted from the volume's first sector, so offset 999 is sector 3047. Offset
  // 1000 with count 0 is the empty range at the end, while offset 1001 lies past it and is
  // refused.
  EXPECT_EQ(volume.Sub(0, 1), Range(2048, 1));
  EXPECT_EQ(volume.Sub(999, 1), Range(3047, 1));
  EXPECT_EQ(volume.Sub(1000, 0), Range(3048, 0));
  EXPECT_FALSE(volume.Sub(999, 2));
  EXPECT_FALSE(volume.Sub(1001, 0));
  EXPECT_FALSE(volume.Sub(1, UINT64_MAX));  // offset + count wraps
  EXPECT_FALSE(volume.Sub(UINT64_MAX, 2));
}

}  // namespace
}  // namespace vorsa
