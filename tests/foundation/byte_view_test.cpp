/*
 * Tests the bounded byte readers. ByteView reads little- and big-endian values of fixed or given
 * widths, and returns zero for any read that does not fit. It also makes sub-views that carry
 * their absolute origin. ByteCursor reads fields in sequence and keeps the first field that did
 * not fit, with its absolute offset. ByteStore writes only what fits. StructureCheck turns the
 * first failed cursor read or Require into the damage that a Parsed result can carry.
 */
#include "foundation/byte_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/parse_result.h"

namespace vorsa {
namespace {

// Bytes 1 to 9 make every value show which bytes were read and in which order.
const std::vector<uint8_t> kCounting = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(ByteView, ReadsLittleAndBigEndianOfEveryWidthInsideItsBytes) {
  const ByteView view(kCounting.data(), kCounting.size());
  EXPECT_EQ(view.U8(0), 0x01);
  // Little-endian from byte 1: bytes 0x02, 0x03 give 0x0302.
  EXPECT_EQ(view.U16(1), 0x0302);
  EXPECT_EQ(view.U24(0), 0x030201u);
  EXPECT_EQ(view.U32(2), 0x06050403u);
  EXPECT_EQ(view.U48(0), 0x060504030201ULL);
  EXPECT_EQ(view.U64(1), 0x0908070605040302ULL);
  EXPECT_EQ(view.Be16(0), 0x0102);
  EXPECT_EQ(view.Be24(0), 0x010203u);
  EXPECT_EQ(view.Be32(1), 0x02030405u);
  EXPECT_EQ(view.Be64(1), 0x0203040506070809ULL);
  // Uint takes a width: five bytes from 0 give 0x0504030201.
  EXPECT_EQ(view.Uint(0, 5), 0x0504030201ULL);
}

TEST(ByteView, SignedValuesOfOneToEightBytesAreSignExtended) {
  // NTFS run offsets: the sign is the top bit of the last byte stored.
  const std::vector<uint8_t> bytes = {0xFF, 0x7F, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const ByteView view(bytes.data(), bytes.size());
  // One byte 0xFF has its top bit set, so it extends to -1.
  EXPECT_EQ(view.Sint(0, 1), -1);
  EXPECT_EQ(view.Sint(0, 2), 0x7FFF);
  // Bytes 0x00, 0x80 give 0x8000; the top bit makes it 0x8000 - 0x10000 = -32768.
  EXPECT_EQ(view.Sint(2, 2), -32768);
  EXPECT_EQ(view.Sint(4, 8), -2);
  // Bytes 0x7F, 0x00, 0x80 give 0x80007F; the top bit of the third byte subtracts 2^24.
  EXPECT_EQ(view.Sint(1, 3), 0x80007F - 0x1000000);
  EXPECT_EQ(view.Sint(0, 0), 0);  // no width, no value
  // Widths above eight bytes give zero, like a width of zero.
  EXPECT_EQ(view.Sint(0, 9), 0);
}

TEST(ByteView, AReadOutsideYieldsZeroWithoutWrapping) {
  const std::vector<uint8_t> bytes(8, 0xFF);
  const ByteView view(bytes.data(), bytes.size());
  // Offset 5 plus four bytes ends at 9, past the 8 bytes.
  EXPECT_EQ(view.U32(5), 0u);  // would run one byte past the end
  EXPECT_EQ(view.Be32(5), 0u);
  EXPECT_EQ(view.U8(0), 0xFF);
  // The offset plus eight would overflow size_t; the bounds check must not wrap around and accept
  // it.
  EXPECT_EQ(view.U64(SIZE_MAX - 3), 0u);  // no wrap-around
  EXPECT_TRUE(view.Bytes(8, 0).empty());
  // Three bytes from 6 need bytes 6 to 8, one past the end; from 5 they fit exactly.
  EXPECT_FALSE(view.Matches(6, "\xFF\xFF\xFF"));
  EXPECT_TRUE(view.Matches(5, "\xFF\xFF\xFF"));
}

TEST(ByteView, SubViewsAreBoundedByTheirOwnLengthAndKeepTheirOrigin) {
  const std::vector<uint8_t> bytes = {0, 1, 2, 3, 4, 5, 6, 7};
  // Third argument is the origin: byte 0 of this view lies at absolute 4096.
  const ByteView view(bytes.data(), bytes.size(), 4096);
  const ByteView child = view.Sub(2, 4);
  EXPECT_EQ(child.U16(0), 0x0302);
  // Child bytes 3 and 4 are needed, but the child is four bytes long.
  EXPECT_EQ(child.U16(3), 0);  // byte 6 of the parent is outside the child
  EXPECT_EQ(child.origin(), 4098u);
  EXPECT_EQ(child.Sub(1, 2).origin(), 4099u);
  // A sub-view that overruns its parent is empty, not cut short; From keeps whatever remains.
  EXPECT_EQ(view.Sub(6, 4).size(), 0u);
  EXPECT_EQ(view.From(6).size(), 2u);
  EXPECT_EQ(view.From(9).size(), 0u);
}

TEST(ByteCursor, TheFirstFieldThatDoesNotFitIsNamedAndSticks) {
  const ByteView record(kCounting.data(), kCounting.size(), 1024);
  ByteCursor cursor(record);
  EXPECT_EQ(cursor.U32("magic"), 0x04030201u);
  EXPECT_EQ(cursor.U16("sequence"), 0x0605);
  EXPECT_EQ(cursor.Remaining(), 3u);
  // Position is 6 with three bytes left, so a four-byte field does not fit and yields zero.
  EXPECT_EQ(cursor.U32("flags"), 0u);  // one byte short
  EXPECT_FALSE(cursor.ok());
  EXPECT_EQ(cursor.U8At(0, "first"), 0x01);  // later reads inside still work...
  // Bytes 4 to 11 do not fit in nine.
  EXPECT_EQ(cursor.U64At(4, "size"), 0u);
  EXPECT_FALSE(cursor.ok());  // ...but the first failure stays the one named
  EXPECT_EQ(cursor.fault().field, "flags");
  // Origin 1024 plus position 6, where the failing field began.
  EXPECT_EQ(cursor.fault().offset, 1030u);
  EXPECT_EQ(cursor.Remaining(), 0u);
}

TEST(ByteCursor, SubViewsSkipsAndSeeksAreChecked) {
  const ByteView record(kCounting.data(), kCounting.size());
  ByteCursor cursor(record);
  cursor.Skip(2, "header");
  const ByteView attribute = cursor.Sub(4, "attribute");
  EXPECT_TRUE(cursor.ok());
  EXPECT_EQ(attribute.U32(0), 0x06050403u);
  EXPECT_EQ(cursor.position(), 6u);
  ByteCursor inner(attribute);
  // Bytes 0x03, 0x04, 0x05 of the sub-view, top bit clear, so positive.
  EXPECT_EQ(inner.Sint(3, "run offset"), 0x050403);
  EXPECT_EQ(inner.Sint(2, "run length"), 0);
  EXPECT_EQ(inner.fault().field, "run length");
  // The sub-view starts at 2 of the record and the failing field at 3 inside it: 2 + 3 = 5.
  EXPECT_EQ(inner.fault().offset, 5u);  // placed in the outer record

  cursor.Seek(10, "next");
  EXPECT_FALSE(cursor.ok());
  EXPECT_EQ(cursor.fault().field, "next");
}

TEST(ByteStore, StoresOnlyWhatFits) {
  std::vector<uint8_t> bytes(6, 0xAA);
  ByteStore store(bytes);
  EXPECT_TRUE(store.Le32(0, 0x04030201));
  EXPECT_TRUE(store.Be16(4, 0x0506));
  // Bytes 4 to 7 do not fit in six, so nothing is written, as the final contents show.
  EXPECT_FALSE(store.Le32(4, 0xFFFFFFFF));
  EXPECT_FALSE(store.Le64(SIZE_MAX, 1));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(StructureCheck, TheFirstFailedCheckIsTheReasonAndCarriesItsPlace) {
  const std::vector<uint8_t> bytes(4, 0);
  ByteCursor cursor(ByteView(bytes.data(), bytes.size(), 512));
  cursor.U16At(0, "bytes per sector");
  StructureCheck check("boot sector", 512);
  // The cursor has no fault, so the first failing Require is kept and the second is ignored.
  check.Fields(cursor)
      .Require(false, 11, "bytes per sector", "not a power of two")
      .Require(false, 13, "sectors per cluster", "zero");
  ASSERT_TRUE(check.failed());
  EXPECT_EQ(check.damage().field, "bytes per sector");
  EXPECT_EQ(check.damage().reason, "not a power of two");
  EXPECT_EQ(check.damage().Describe(), "boot sector at byte 512: field 'bytes per sector' at +11: not a power of two");

  // Bytes 2 to 5 do not fit in four; Fields then reports that cursor fault as damage, at its
  // offset within the structure.
  cursor.U32At(2, "total sectors");
  StructureCheck short_("boot sector", 512);
  short_.Fields(cursor);
  EXPECT_EQ(short_.damage().field, "total sectors");
  EXPECT_EQ(short_.damage().fieldOffset, 2u);
  EXPECT_EQ(short_.damage().reason, "does not fit in the structure");

  const Parsed<int> fine = 3;
  const Parsed<int> other = NotThis{};
  // Moving the check out hands its damage to a Parsed, which then reports damaged.
  const Parsed<int> broken = std::move(check).damage();
  EXPECT_TRUE(fine.valid());
  EXPECT_EQ(*fine, 3);
  EXPECT_TRUE(other.notThis());
  EXPECT_TRUE(broken.damaged());
  EXPECT_EQ(broken.damage().reason, "not a power of two");
}

}  // namespace
}  // namespace vorsa
