// Index records: a real directory index block from the volume ntfs-3g
// filled, changed in one field at a time.
#include "filesys/ntfs/ntfs_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "filesys/ntfs/ntfs_mft.h"
#include "filesys/parse_file_sys.h"
#include "filesys/parsed_places.h"
#include "layout/ntfs_boot.h"
#include "tests/filesys/ntfs_fixture.h"

namespace vorsa {
namespace {

// A raw index block copied from the image as it lies on disk, before any fixup, and the sector it
// starts at; the sector times kSectorSize is the byte offset each parser is given.
struct Block {
  std::vector<uint8_t> bytes;  // as on disk
  uint64_t sector = 0;
};

// A deep scan of the fixture volume records the sectors of index blocks in ParsedPlaces; the first
// one is read straight from the image file, for as many bytes as the boot sector gives for an
// index block.
Block FirstIndexBlock() {
  const auto image = test::NtfsFixture() / "volume.img";
  PartInfo part = test::ImagePartition(image);
  ParsedPlaces places;
  EXPECT_TRUE(ParseNtfsVolume(part, ParseJob{nullptr, nullptr, RecoveryMode::DeepScan, nullptr, &places}));
  const auto sectors = places.indexBlocks.Snapshot();
  EXPECT_FALSE(sectors.empty());
  const auto boot = DecodeNtfsBoot(ByteView(part.bootSector.data(), part.bootSector.size()));
  const std::vector<uint8_t> all = test::ReadFile(image);
  Block block;
  block.sector = sectors.front();
  const auto from = all.begin() + static_cast<ptrdiff_t>(block.sector * kSectorSize);
  block.bytes.assign(from, from + boot->indexBlockBytes);
  return block;
}

// Writes `value` little-endian into `width` bytes: Put(b, 28, 0x10000, 4) stores 00 00 01 00 at
// 28.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Every entry in one directory's index block names that directory as parent, so the first entry's
// parent must match all the others and what IndexBlockOwner reads from the unchanged bytes.
TEST(NtfsIndexTest, ARealBlockListsItsEntriesAndItsOwner) {
  const Block block = FirstIndexBlock();
  std::vector<uint8_t> bytes = block.bytes;
  Parsed<IndexRecord> record = ParseIndexRecord(bytes, block.sector * kSectorSize);
  ASSERT_TRUE(record);
  ASSERT_FALSE(record->entries.empty());
  const uint64_t folder = record->entries.front().name.parent.record;
  for (const IndexEntry& entry : record->entries) EXPECT_EQ(entry.name.parent.record, folder);
  Parsed<uint32_t> owner = IndexBlockOwner(ByteView(block.bytes), block.sector * kSectorSize);
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, folder);
}

TEST(NtfsIndexTest, ADamagedBlockIsRefusedByTheCheckOfItsField) {
  const Block block = FirstIndexBlock();
  // The entries offset at 24 counts from the node header, which itself starts at 24: a stored 0x28
  // puts the first entry at 64.
  const size_t firstEntry = 24 + (block.bytes[24] | block.bytes[25] << 8);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* field;
  };
  // Each case changes one field: 510 ends the first stride, firstEntry + 8 and + 10 are the entry
  // and key lengths, and the key's name length sits at 64 into it.
  const Case cases[] = {
      {"torn stride", [](auto& b) { b[510] ^= 0x55; }, "stride ending"},
      {"bytes in use past the block", [](auto& b) { Put(b, 28, 0x10000, 4); }, "bytes in use"},
      {"entries past the bytes in use", [](auto& b) { Put(b, 24, 0x8000, 4); }, "entries offset"},
      {"entry of no length", [&](auto& b) { Put(b, firstEntry + 8, 0, 2); }, "entry length"},
      {"entry past the bytes in use", [&](auto& b) { Put(b, firstEntry + 8, 0x7FF8, 2); }, "entry length"},
      {"key past its entry", [&](auto& b) { Put(b, firstEntry + 10, 0x1000, 2); }, "key length"},
      {"name past its key", [&](auto& b) { b[firstEntry + 16 + 64] = 255; }, "name"},
  };
  // Each case starts again from the real block, so only its own field differs.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = block.bytes;
    c.change(bytes);
    Parsed<IndexRecord> record = ParseIndexRecord(bytes, 0);
    ASSERT_TRUE(record.damaged()) << c.what;
    EXPECT_EQ(record.damage().field, c.field) << c.what << ": " << record.damage().Describe();
  }
  // A block without the index signature is not this kind of record, rather than a damaged one.
  std::vector<uint8_t> other = block.bytes;
  other[0] = 'X';
  EXPECT_TRUE(ParseIndexRecord(other, 0).notThis());
  // A block cut by the end of what was read is not decoded from half its bytes.
  const ByteView cut(block.bytes.data(), block.bytes.size() - 512);
  EXPECT_EQ(IndexBlockOwner(cut, 0).damage().field, "update sequence count");
}

}  // namespace
}  // namespace vorsa
