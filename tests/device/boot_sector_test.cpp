/*
 * Runs the five boot-sector and partition-table tests on first sectors made by real formatting
 * tools, read from a fixture folder. Each sector must be accepted by its own kind's test only.
 * Damaged copies, each with one field overwritten at a byte offset, must be refused by every test,
 * and the Check function of the sector's kind must name the refused field. Other copies change
 * only fields the tests leave free and must still pass.
 */
#include "device/boot_sector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

// The first sector of a volume or disk made by the real tools.
std::vector<uint8_t> MadeSector(const std::string& name) {
  // A fixture of another size fails the expectation above. The resize still hands the tests
  // exactly 512 bytes, padded with zeros or cut, so the remaining cases keep running.
  const auto dir = test::Fixture("boot_sectors.sh", "boot_sectors");
  auto bytes = test::ReadFile(dir / name);
  EXPECT_EQ(bytes.size(), 512u) << name;
  bytes.resize(512);
  return bytes;
}

// Holds one answer per test, in the order Judge calls them; {} means all five refuse.
struct Verdicts {
  bool ntfs, fat16, fat32, exfat, table;
};

Verdicts Judge(const std::vector<uint8_t>& sector) {
  return {IsNtfsBoot(sector), IsFat16Boot(sector), IsFat32Boot(sector), IsExfatBoot(sector),
          IsPartitionTable(sector)};
}

// Compares field by field, so a failure names both the test and the case given in `what`.
void ExpectVerdicts(const std::vector<uint8_t>& sector, const Verdicts& want, const std::string& what) {
  const Verdicts got = Judge(sector);
  EXPECT_EQ(got.ntfs, want.ntfs) << what << ": IsNtfsBoot";
  EXPECT_EQ(got.fat16, want.fat16) << what << ": IsFat16Boot";
  EXPECT_EQ(got.fat32, want.fat32) << what << ": IsFat32Boot";
  EXPECT_EQ(got.exfat, want.exfat) << what << ": IsExfatBoot";
  EXPECT_EQ(got.table, want.table) << what << ": IsPartitionTable";
}

// Each row is the Verdicts a tool-made sector must get. Every accepted sector is accepted by
// exactly one test, and gpt and mbr-small by none.
TEST(BootSectorTest, SectorsMadeByTheToolsAreRecognisedByTheirOwnTestOnly) {
  struct Case {
    const char* file;
    Verdicts want;
  };
  const Case cases[] = {
      {"ntfs", {true, false, false, false, false}},
      // mkntfs writes no geometry at all without -H/-S.
      {"ntfs-default", {true, false, false, false, false}},
      {"ntfs-4k", {true, false, false, false, false}},
      // FAT12 is of one kind with FAT16, whatever the type name says.
      {"fat12", {false, true, false, false, false}},
      {"floppy-1440", {false, true, false, false, false}},  // media F0, 2 heads, 18 sectors
      {"floppy-720", {false, true, false, false, false}},   // media F9, 9 sectors per track
      {"fat16", {false, true, false, false, false}},
      {"fat16-default", {false, true, false, false, false}},  // 4 heads, 32 sectors
      {"fat32", {false, false, true, false, false}},
      {"fat32-default", {false, false, true, false, false}},
      {"fat32-4k", {false, false, true, false, false}},
      {"exfat", {false, false, false, true, false}},
      {"exfat-4k", {false, false, false, true, false}},
      {"mbr", {false, false, false, false, true}},
      {"mbr-small", {false, false, false, false, false}},  // its only entry is 16383 sectors
      {"gpt", {false, false, false, false, false}},        // protective entry of type 0xEE
  };
  for (const Case& c : cases) ExpectVerdicts(MadeSector(c.file), c.want, c.file);
}

// One field of a real boot sector changed to a value a tool would not write,
// and the field the sector's own test names as the reason (none: the sector
// is not taken for that kind at all).
struct Damage {
  const char* file;
  // The byte offset in the sector where `bytes` are written over what the tool made.
  size_t offset;
  std::vector<uint8_t> bytes;
  // Appears only in failure messages.
  const char* why;
  // The field name that the kind's Check function must report. It is empty when that check does
  // not take the sector for its kind at all.
  const char* field;
};

// The reason the test of the file's own kind gives.
template <typename T>
std::string RefusedField(const Parsed<T>& verdict) {
  // A valid verdict yields the marker (accepted), which no expected field equals, so a damaged
  // sector that still passes fails the comparison. A verdict that is neither valid nor damaged
  // yields the empty string.
  if (verdict.valid()) return "(accepted)";
  return verdict.damaged() ? verdict.damage().field : "";
}

// Chooses the Check function by fixture name. floppy-1440 goes to the FAT16 check, and any other
// name, here only mbr, goes to CheckPartitionTable.
std::string RefusedField(const std::string& file, const std::vector<uint8_t>& sector) {
  if (file == "ntfs") return RefusedField(CheckNtfsBoot(sector));
  if (file == "fat16" || file == "floppy-1440") return RefusedField(CheckFat16Boot(sector));
  if (file == "fat32") return RefusedField(CheckFat32Boot(sector));
  if (file == "exfat") return RefusedField(CheckExfatBoot(sector));
  return RefusedField(CheckPartitionTable(sector));
}

// Multi-byte values are little-endian: 0x00 0x03 at offset 11 is 768 bytes per sector, and 0x01
// 0x02 at offset 17 is 513 root entries. The exFAT name change and the MBR entry of type 0x1D
// expect an empty field, because their checks do not take those sectors for their kind at all.
TEST(BootSectorTest, OneBadFieldRejectsAnOtherwiseValidSector) {
  const Damage cases[] = {
      {"ntfs", 510, {0x55, 0x00}, "no 55 AA signature", ""},
      {"ntfs", 64, {0x02}, "file records of two clusters", "clusters per file record"},
      {"ntfs", 64, {0xF7}, "file records of 512 bytes", "clusters per file record"},
      {"ntfs", 11, {0x00, 0x03}, "768 bytes per sector", "bytes per sector"},
      {"ntfs", 13, {3}, "three sectors per cluster", "sectors per cluster"},
      {"ntfs", 13, {0}, "no sectors per cluster", "sectors per cluster"},
      {"ntfs", 0, {0xE8, 0x00, 0x00}, "no jump and no NOP", "jump"},
      {"ntfs", 14, {0x01}, "a reserved sector, as FAT keeps them", "reserved sectors"},
      {"ntfs", 19, {0x00, 0x10}, "a 16-bit total, as FAT keeps it", "reserved sectors"},
      {"ntfs", 32, {0x00, 0x00, 0x01}, "a 32-bit total, as FAT keeps it", "total sectors (32-bit)"},
      {"ntfs", 48, {0xFF, 0xFF, 0xFF}, "the MFT past the volume", "MFT cluster"},
      {"ntfs", 56, {0xFF, 0xFF, 0xFF}, "the MFT mirror past the volume", "MFT mirror cluster"},
      {"fat16", 16, {3}, "three FATs", "number of FATs"},
      {"fat16", 21, {0xF1}, "media byte F1", "media descriptor"},
      {"fat16", 21, {0x00}, "media byte 0", "media descriptor"},
      {"fat16", 17, {0x01, 0x02}, "513 root entries: no whole sectors", "root entries"},
      {"fat16", 0, {0x00, 0x00, 0x00}, "no jump", "jump"},
      {"floppy-1440", 11, {0x00, 0x01}, "256 bytes per sector", "bytes per sector"},
      {"fat32", 0, {0x00, 0x00, 0x00}, "no jump", "jump"},
      {"fat32", 16, {0}, "no FAT", "number of FATs"},
      {"fat32", 21, {0xEF}, "media byte EF", "media descriptor"},
      {"fat32", 11, {0x00, 0x20}, "8192 bytes per sector", "bytes per sector"},
      {"fat32", 44, {0xFF, 0xFF, 0xFF, 0x0F}, "the root cluster past the volume", "root cluster"},
      {"exfat", 3, {'N', 'T', 'F', 'S'}, "another name", ""},
      // 4096-byte sectors (shift 12) exist on 4Kn disks; 8192-byte ones do not.
      {"exfat", 108, {13}, "8192-byte sectors", "bytes-per-sector shift"},
      {"exfat", 109, {17}, "cluster shift 17", "sectors-per-cluster shift"},
      {"exfat", 20, {0x01}, "a FAT field set", "must-be-zero"},
      {"exfat", 92, {0xA0, 0x0F, 0x00, 0x00}, "more clusters than the volume holds", "cluster count"},
      {"exfat", 96, {0x01, 0x00, 0x00, 0x00}, "the root cluster below the heap", "root directory cluster"},
      {"mbr", 446 + 4, {0x1D}, "type 0x1D", ""},
      {"mbr", 446, {0x01}, "boot indicator 1", "boot indicator"},
      {"mbr", 446 + 8, {0, 0, 0, 0}, "start sector 0", "first sector"},
  };
  for (const Damage& d : cases) {
    std::vector<uint8_t> sector = MadeSector(d.file);
    // Overwrites the damaged bytes in place; the cast turns the size_t offset into an iterator
    // difference.
    std::copy(d.bytes.begin(), d.bytes.end(), sector.begin() + static_cast<std::ptrdiff_t>(d.offset));
    // All five tests must refuse, not only the sector's own, so damage never lets a sector pass as
    // another kind.
    ExpectVerdicts(sector, {}, std::string(d.file) + " with " + d.why);
    EXPECT_EQ(RefusedField(d.file, sector), d.field) << d.file << " with " << d.why;
  }
}

// Fields a formatter fills as it likes: the geometry, the media byte of
// the format's range, the names, which formatters write differently.
TEST(BootSectorTest, FieldsTheTestsLeaveFreeDoNotMatter) {
  struct Change {
    const char* file;
    size_t offset;
    std::vector<uint8_t> bytes;
    bool (*test)(std::span<const uint8_t>);
    const char* why;
  };
  const Change cases[] = {
      {"ntfs", 3, {'X', 'X', 'X', 'X'}, IsNtfsBoot, "the NTFS name is not checked"},
      {"ntfs", 24, {0, 0, 0, 0}, IsNtfsBoot, "no geometry"},
      {"ntfs", 21, {0xF0}, IsNtfsBoot, "media byte F0"},
      {"ntfs", 0, {0x00}, IsNtfsBoot, "a NOP at byte 2 stands in for the jump"},
      {"fat16", 24, {18, 0, 2, 0}, IsFat16Boot, "floppy geometry"},
      {"fat16", 21, {0xF0}, IsFat16Boot, "media byte F0"},
      {"fat16", 21, {0xFF}, IsFat16Boot, "media byte FF"},
      {"fat16", 54, {'F', 'A', 'T', ' ', ' '}, IsFat16Boot, "a bare FAT type name"},
      {"fat16", 0, {0xE9}, IsFat16Boot, "a near jump"},
      {"fat32", 21, {0xF0}, IsFat32Boot, "FAT32 accepts the removable media byte"},
      {"fat32", 24, {0, 0, 0, 0}, IsFat32Boot, "no geometry"},
      {"fat32", 0, {0xE9}, IsFat32Boot, "FAT32 accepts a near jump"},
      {"fat32", 16, {1}, IsFat32Boot, "one FAT"},
      {"mbr", 446, {0x80}, IsPartitionTable, "a bootable entry"},
  };
  for (const Change& c : cases) {
    std::vector<uint8_t> sector = MadeSector(c.file);
    std::copy(c.bytes.begin(), c.bytes.end(), sector.begin() + static_cast<std::ptrdiff_t>(c.offset));
    // Only the sector's own test is asked; the other four are not checked here.
    EXPECT_TRUE(c.test(sector)) << c.file << ": " << c.why;
  }
}

// Moves the 16-byte entry at byte 446 into slot 1, 2 or 3 (bytes 462, 478 or 494) and zeroes slot
// 0. The table's single entry thus sits in each of the other slots in turn.
TEST(BootSectorTest, AnyOfTheFourEntriesMakesATable) {
  const std::vector<uint8_t> made = MadeSector("mbr");
  for (size_t slot = 1; slot < 4; ++slot) {
    std::vector<uint8_t> sector = made;
    std::copy_n(made.begin() + 446, 16, sector.begin() + static_cast<std::ptrdiff_t>(446 + slot * 16));
    std::fill_n(sector.begin() + 446, 16, 0);
    EXPECT_TRUE(IsPartitionTable(sector)) << "entry in slot " << slot;
  }
}

// A real NTFS sector cut to 511 bytes is refused by all five tests, as are an empty input and 512
// zero bytes.
TEST(BootSectorTest, ShortOrEmptyInputIsNeverASector) {
  const std::vector<uint8_t> whole = MadeSector("ntfs");
  const std::span<const uint8_t> cut(whole.data(), 511);
  ExpectVerdicts(std::vector<uint8_t>(cut.begin(), cut.end()), {}, "511 bytes");
  ExpectVerdicts({}, {}, "no bytes");
  ExpectVerdicts(std::vector<uint8_t>(512, 0), {}, "a zero sector");
}

}  // namespace
}  // namespace vorsa
