/*
 * Checks the MBR and GPT decoders against sectors sfdisk wrote. These are the entries of an MBR,
 * the protective entry of a GPT disk, the GPT header with its CRC and the entry array's checksum,
 * and single GPT entries. Patched copies check that damaged fields are named with field, reason
 * and device offset, and that foreign sectors come back notThis.
 */
#include "layout/partition_table.h"

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "tests/layout/sectors.h"

namespace vorsa {
namespace {

using test::MadeSectors;
using test::Patched;
using test::ViewOf;

TEST(PartitionTable, TheEntriesSfdiskWroteDecode) {
  const auto table = DecodePartitionSector(ViewOf(MadeSectors("mbr")));
  ASSERT_TRUE(table.valid());
  ASSERT_TRUE(table->entries[0].valid());
  // The fixture's one partition has type 0x0C, starts at sector 2048 and spans 16384 sectors;
  // every other slot is empty and reports notThis.
  EXPECT_EQ(table->entries[0]->type, 0x0C);
  EXPECT_EQ(table->entries[0]->relativeStart, 2048u);
  EXPECT_EQ(table->entries[0]->sectorCount, 16384u);
  for (size_t i = 1; i < kMbrEntries; ++i) EXPECT_TRUE(table->entries[i].notThis()) << i;

  const auto protective = DecodePartitionSector(ViewOf(MadeSectors("gpt")));
  ASSERT_TRUE(protective.valid() && protective->entries[0].valid());
  EXPECT_TRUE(protective->entries[0]->IsGptProtective());
  // Clearing byte 511 breaks the 0x55AA signature, so the whole sector, not just one entry, is
  // notThis.
  EXPECT_TRUE(DecodePartitionSector(ViewOf(Patched(MadeSectors("mbr"), 511, {0}))).notThis());
}

TEST(PartitionTable, ADamagedEntryIsNamedWithItsReason) {
  const auto mbr = MadeSectors("mbr");
  // Byte 446 is the first entry's boot indicator. The sector is decoded as if at device offset
  // 1024, so the damage sits at 1024 + 446.
  const auto boot = DecodePartitionSector(ViewOf(Patched(mbr, 446, {0x01})), 1024);
  ASSERT_TRUE(boot->entries[0].damaged());
  EXPECT_EQ(boot->entries[0].damage().field, "boot indicator");
  EXPECT_EQ(boot->entries[0].damage().deviceOffset, 1024u + 446);
  // Bytes 8 to 11 of an entry hold its start relative to the table's sector; zero would place the
  // partition on the table itself.
  const auto start = DecodePartitionSector(ViewOf(Patched(mbr, 446 + 8, {0, 0, 0, 0})));
  ASSERT_TRUE(start->entries[0].damaged());
  EXPECT_EQ(start->entries[0].damage().reason, "zero: the table's own sector");
}

// The GPT header sfdisk wrote with `bytes` at `offset`, its CRC made right
// again so that the change itself is what is judged.
std::vector<uint8_t> GptHeaderWith(size_t offset, const std::vector<uint8_t>& bytes) {
  // Patches the header, then reads its size at byte 12. When the size is from 20 to 512, it zeroes
  // the CRC field at 16 and stores there the CRC32 of the first size bytes, as the checksum is
  // taken with that field zero. Any other size leaves the CRC as patched, since the covered bytes
  // would miss the CRC field or run past one sector.
  auto sector = Patched(MadeSectors("gpt-header"), offset, bytes);
  const uint32_t size = ViewOf(sector).U32(12);
  if (size < 20 || size > 512) return sector;
  std::fill_n(sector.begin() + 16, 4, 0);
  ByteStore(sector).Le32(16, Crc32(std::span<const uint8_t>(sector.data(), size)));
  return sector;
}

TEST(PartitionTable, TheGptSfdiskWroteDecodesWithItsChecksums) {
  const auto header = DecodeGptHeader(ViewOf(MadeSectors("gpt-header")));
  ASSERT_TRUE(header.valid()) << header.damage().Describe();
  EXPECT_EQ(header->currentLba, 1u);
  EXPECT_EQ(header->entriesLba, 2u);
  // The backup header is on the last sector of a 32 MiB disk: 32 × 2048 sectors, minus one.
  EXPECT_EQ(header->backupLba, 32u * 2048 - 1);
  EXPECT_EQ(header->EntrySectors(), 32u);
  const auto entries = MadeSectors("gpt-entries");
  EXPECT_TRUE(GptEntriesMatch(*header, ViewOf(entries)));
  // Changing one byte of the array must break the array CRC recorded in the header.
  EXPECT_FALSE(GptEntriesMatch(*header, ViewOf(Patched(entries, 200, {1}))));

  // Each entry is the header's entryBytes long; the second slot is unused and so notThis.
  const auto entry = DecodeGptEntry(ViewOf(entries).Sub(0, header->entryBytes));
  ASSERT_TRUE(entry.valid());
  EXPECT_EQ(GuidText(entry->typeGuid), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  EXPECT_EQ(entry->firstLba, 2048u);
  EXPECT_EQ(entry->SectorCount(), 20480u);
  EXPECT_TRUE(DecodeGptEntry(ViewOf(entries).Sub(header->entryBytes, header->entryBytes)).notThis());
}

TEST(PartitionTable, ADamagedGptHeaderIsNamedWithItsReason) {
  struct Case {
    std::vector<uint8_t> sector;
    const char* field;
    const char* reason;
  };
  // The size row patches without repairing the CRC yet expects "header size", so the size must be
  // judged before the CRC. Every later row repairs the CRC so that only its own field is wrong.
  // {0, 0, 1, 0} asks for 65536 entries, and a 1 at byte 7 of offset 40 makes the first usable
  // sector 2^56.
  const Case cases[] = {
      {Patched(MadeSectors("gpt-header"), 80, {0x81}), "header CRC", "does not match the header"},
      {Patched(MadeSectors("gpt-header"), 12, {91}), "header size", "not 92 to 512 bytes"},
      {GptHeaderWith(84, {100, 0, 0, 0}), "entry size", "not a power of two of at least 128"},
      {GptHeaderWith(80, {0, 0, 0, 0}), "number of entries", "zero, or an array above 4 MiB"},
      {GptHeaderWith(80, {0, 0, 1, 0}), "number of entries", "zero, or an array above 4 MiB"},
      {GptHeaderWith(40, {0, 0, 0, 0, 0, 0, 0, 1}), "first usable sector", "after the last usable sector"},
      {GptHeaderWith(72, {1, 0, 0, 0, 0, 0, 0, 0}), "entry array sector", "on the header itself"},
  };
  for (const Case& c : cases) {
    const auto header = DecodeGptHeader(ViewOf(c.sector));
    ASSERT_TRUE(header.damaged()) << c.reason;
    EXPECT_EQ(header.damage().field, c.field);
    EXPECT_EQ(header.damage().reason, c.reason);
  }
  EXPECT_TRUE(DecodeGptHeader(ViewOf(MadeSectors("mbr"))).notThis());

  auto backwards = MadeSectors("gpt-entries");
  ByteStore(backwards).Le64(40, 100);  // ends before its first sector, 2048
  EXPECT_EQ(DecodeGptEntry(ViewOf(backwards).Sub(0, 128)).damage().field, "last sector");
}

}  // namespace
}  // namespace vorsa
