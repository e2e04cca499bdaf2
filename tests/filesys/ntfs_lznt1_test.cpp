// LZNT1: chunks written out by hand for the cases a compressor does not
// make; whole compressed files come from ntfs-3g in the volume test.
#include "filesys/ntfs/ntfs_lznt1.h"

#include <gtest/gtest.h>

#include <string>

namespace vorsa {
namespace {

// A compressed chunk header for `bytes` bytes of chunk data.
std::vector<uint8_t> Chunk(std::vector<uint8_t> data, bool compressed = true) {
  const uint16_t header = static_cast<uint16_t>((compressed ? 0xB000 : 0x3000) | (data.size() - 1));
  std::vector<uint8_t> chunk(2 + data.size());
  chunk[0] = static_cast<uint8_t>(header);
  chunk[1] = static_cast<uint8_t>(header >> 8);
  std::copy(data.begin(), data.end(), chunk.begin() + 2);
  return chunk;
}

std::string Text(const std::vector<uint8_t>& unit, size_t from, size_t length) {
  return std::string(unit.begin() + static_cast<ptrdiff_t>(from), unit.begin() + static_cast<ptrdiff_t>(from + length));
}

TEST(NtfsLznt1Test, LiteralsAndOverlappingBackReferencesRebuildTheChunk) {
  // "abc", then a reference 3 back for 9 bytes: "abcabcabcabc". Within the
  // first 16 bytes the offset takes 4 bits and the length 12.
  const uint16_t token = (3 - 1) << 12 | (9 - 3);
  const std::vector<uint8_t> stream =
      Chunk({0x08, 'a', 'b', 'c', static_cast<uint8_t>(token), static_cast<uint8_t>(token >> 8)});
  std::vector<uint8_t> unit(8192, 0xEE);
  ASSERT_FALSE(DecompressLznt1(ByteView(stream), unit, 0));
  EXPECT_EQ(Text(unit, 0, 12), "abcabcabcabc");
  EXPECT_TRUE(std::all_of(unit.begin() + 12, unit.end(), [](uint8_t b) { return b == 0; }));
}

TEST(NtfsLznt1Test, StoredChunksAreCopiedAndEachChunkFillsItsOwn4096Bytes) {
  std::vector<uint8_t> stream = Chunk({0x00, 'x', 'y'});  // two literals, then the next chunk
  const std::vector<uint8_t> raw(4096, 'r');
  const std::vector<uint8_t> stored = Chunk(raw, false);
  stream.insert(stream.end(), stored.begin(), stored.end());
  stream.insert(stream.end(), {0, 0});  // the end
  std::vector<uint8_t> unit(3 * 4096, 0xEE);
  ASSERT_FALSE(DecompressLznt1(ByteView(stream), unit, 0));
  EXPECT_EQ(Text(unit, 0, 2), "xy");
  EXPECT_EQ(unit[2], 0);
  EXPECT_EQ(Text(unit, 4096, 4096), std::string(4096, 'r'));
  EXPECT_EQ(unit[8192], 0);
}

TEST(NtfsLznt1Test, AChunkThatDoesNotHoldUpIsRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    const char* field;
  };
  const Case cases[] = {
      {"a reference before any byte", Chunk({0x01, 0x00, 0x00}), "back-reference"},
      {"a reference before the chunk's start", Chunk({0x02, 'a', 0x00, 0x30}), "back-reference"},
      {"a reference cut by the chunk's end", Chunk({0x02, 'a', 0x00}), "back-reference"},
      {"a copy past 4096 bytes", Chunk({0x02, 'a', 0xFF, 0x0F}), "back-reference"},
      {"a chunk past the data", {0x10, 0xB0, 'a'}, "chunk header"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> unit(4096);
    const auto damage = DecompressLznt1(ByteView(c.stream), unit, 0);
    ASSERT_TRUE(damage) << c.what;
    EXPECT_EQ(damage->field, c.field) << c.what;
  }
}

}  // namespace
}  // namespace vorsa
