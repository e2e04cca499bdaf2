/*
 * Checks the FAT, NTFS and exFAT boot-sector decoders against sectors made by the formatting tools
 * and against what blkid reported for them. Each decoder's result is valid, damaged with a named
 * field and reason, or notThis. The tests check that each decoder accepts only its own kind, and
 * that patched fields are refused with the expected reason and device offset. They also check that
 * unsigned, short or foreign sectors come back notThis.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "layout/exfat_boot.h"
#include "layout/fat_boot.h"
#include "layout/ntfs_boot.h"
#include "tests/layout/sectors.h"

namespace vorsa {
namespace {

using test::BlkidOf;
using test::MadeSectors;
using test::Patched;
using test::ViewOf;

constexpr uint64_t kMiB = 1024 * 1024;

// Formats a 32-bit serial the way blkid shows FAT and exFAT UUIDs: the high and low 16 bits as
// four uppercase hex digits each, so 0x1234ABCD gives "1234-ABCD". Ten bytes hold the nine
// characters and the terminator.
std::string FatSerialText(uint32_t serial) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  return text;
}

TEST(BootDecoders, SectorsMadeByTheToolsDecodeToWhatBlkidSays) {
  struct FatCase {
    const char* file;
    FatWidth width;
    uint64_t imageBytes;
  };
  for (const FatCase& c : {FatCase{"fat12", FatWidth::Fat12, 4 * kMiB}, FatCase{"fat16", FatWidth::Fat16, 64 * kMiB},
                           FatCase{"fat32", FatWidth::Fat32, 64 * kMiB}}) {
    const auto sector = MadeSectors(c.file);
    const auto blkid = BlkidOf(c.file);
    const auto boot = DecodeFatBoot(ViewOf(sector));
    // On failure this prints the damage description, or "not FAT" when the decoder did not take
    // the sector for FAT at all.
    ASSERT_TRUE(boot.valid()) << c.file << ": " << (boot.damaged() ? boot.damage().Describe() : "not FAT");
    EXPECT_EQ(boot->width, c.width) << c.file;
    // The width's integer value is the FAT bit count, so FatWidth::Fat32 gives "FAT32", matching
    // blkid's VERSION.
    EXPECT_EQ("FAT" + std::to_string(static_cast<int>(boot->width)), blkid.at("VERSION")) << c.file;
    EXPECT_EQ(FatSerialText(boot->serial), blkid.at("UUID")) << c.file;
    EXPECT_EQ(boot->label, blkid.at("LABEL_FATBOOT")) << c.file;
    // mkfs.vfat rounds the volume down to whole tracks of 63 sectors.
    EXPECT_LE(boot->VolumeSectors() * 512, c.imageBytes) << c.file;
    // With the rounding, up to 62 sectors of the image may lie outside the volume, so the volume
    // must end within 63 sectors of the image's size.
    EXPECT_GT(boot->VolumeSectors() * 512, c.imageBytes - 63 * 512) << c.file;
    // The data area holds every counted cluster.
    EXPECT_LE(boot->DataSector() + uint64_t{boot->clusterCount} * boot->ClusterSectors(), boot->VolumeSectors());
    // A FAT sector must come back notThis from the other two decoders, not damaged.
    EXPECT_TRUE(DecodeNtfsBoot(ViewOf(sector)).notThis()) << c.file;
    EXPECT_TRUE(DecodeExfatBoot(ViewOf(sector)).notThis()) << c.file;
  }

  const auto ntfsSector = MadeSectors("ntfs");
  const auto ntfs = DecodeNtfsBoot(ViewOf(ntfsSector));
  ASSERT_TRUE(ntfs.valid());
  char serial[17];
  std::snprintf(serial, sizeof serial, "%016llX", static_cast<unsigned long long>(ntfs->serial));
  EXPECT_EQ(serial, BlkidOf("ntfs").at("UUID"));
  EXPECT_EQ(ntfs->recordBytes, 1024u);
  // The last sector of the volume holds the backup boot sector.
  EXPECT_EQ(ntfs->VolumeSectors(), 16 * kMiB / 512 - 1);
  EXPECT_LT(ntfs->MftSector(), ntfs->VolumeSectors());
  EXPECT_TRUE(DecodeFatBoot(ViewOf(ntfsSector)).notThis());
  EXPECT_TRUE(DecodeExfatBoot(ViewOf(ntfsSector)).notThis());

  const auto exfatSector = MadeSectors("exfat");
  const auto exfat = DecodeExfatBoot(ViewOf(exfatSector));
  ASSERT_TRUE(exfat.valid());
  // exFAT's 32-bit serial is shown in the same dashed form as FAT's.
  EXPECT_EQ(FatSerialText(exfat->serial), BlkidOf("exfat").at("UUID"));
  EXPECT_EQ(exfat->VolumeSectors(), 16 * kMiB / 512);
  // Clusters are numbered from 2, so the last counted cluster is clusterCount + 1, and it must end
  // inside the volume.
  EXPECT_LE(exfat->ClusterSector(exfat->clusterCount + 1) + exfat->ClusterSectors(), exfat->VolumeSectors());
  EXPECT_TRUE(DecodeNtfsBoot(ViewOf(exfatSector)).notThis());
  EXPECT_TRUE(DecodeFatBoot(ViewOf(exfatSector)).notThis());
}

// One field of a real boot sector changed to a value no tool writes, and the
// field and reason the decoder must name.
struct Refusal {
  const char* file;
  // offset and bytes say where to patch and with what; field and reason are the damage text the
  // decoder must report.
  size_t offset;
  std::vector<uint8_t> bytes;
  const char* field;
  const char* reason;
};

// Decodes each patched sector as if it lay at device offset 4096, and expects that offset back
// unchanged in the damage along with the field and reason. The ASSERT stops the loop at the first
// row that decodes without damage.
template <typename Decode>
void ExpectRefusals(Decode decode, std::initializer_list<Refusal> cases) {
  for (const Refusal& r : cases) {
    const auto decoded = decode(ViewOf(Patched(MadeSectors(r.file), r.offset, r.bytes)), 4096);
    const std::string what = std::string(r.file) + " with " + r.field + ": " + r.reason;
    ASSERT_TRUE(decoded.damaged()) << what;
    EXPECT_EQ(decoded.damage().field, r.field) << what;
    EXPECT_EQ(decoded.damage().reason, r.reason) << what;
    EXPECT_EQ(decoded.damage().deviceOffset, 4096u) << what;
  }
}

TEST(BootDecoders, ADamagedFieldIsNamedWithItsReason) {
  // A clusters-per-record byte with its top bit set is read as a negative power of two in bytes,
  // as 0xF4 giving 4096 shows below. 0xF9 (-7) is 128 bytes and 0xEF (-17) is 128 KiB, both
  // outside 256 to 65536, and 0x03 is three clusters. The total-sectors patch with a 1 at byte 6
  // asks for 2^48 sectors.
  ExpectRefusals(DecodeNtfsBoot, {
      {"ntfs", 11, {0x00, 0x03}, "bytes per sector", "not 512, 1024, 2048 or 4096"},
      {"ntfs", 13, {3}, "sectors per cluster", "not a power of two"},
      {"ntfs", 13, {0}, "sectors per cluster", "not a power of two"},
      {"ntfs", 13, {0xF2}, "sectors per cluster", "clusters above 2 MiB"},  // 2^14 sectors
      {"ntfs", 64, {0xF9}, "clusters per file record", "not a power of two from 256 to 65536 bytes"},
      {"ntfs", 64, {0xEF}, "clusters per file record", "not a power of two from 256 to 65536 bytes"},
      {"ntfs", 64, {0x03}, "clusters per file record", "not a power of two from 256 to 65536 bytes"},
      {"ntfs", 68, {0x00}, "clusters per index block", "not a power of two from 256 to 65536 bytes"},
      {"ntfs", 40, {0, 0, 0, 0, 0, 0, 0, 0}, "total sectors", "smaller than one cluster"},
      {"ntfs", 40, {0, 0, 0, 0, 0, 0, 1, 0}, "total sectors", "beyond any disk"},
  });
  // The bytes are little-endian: {0x00, 0x20} is 8192 bytes per sector, and {0xFF, 0xFF} at offset
  // 22 is 65535 sectors per FAT.
  ExpectRefusals(DecodeFatBoot, {
      {"fat32", 11, {0x00, 0x20}, "bytes per sector", "not 512, 1024, 2048 or 4096"},
      {"fat32", 13, {0}, "sectors per cluster", "not a power of two up to 128"},
      {"fat16", 13, {6}, "sectors per cluster", "not a power of two up to 128"},
      {"fat16", 14, {0, 0}, "reserved sectors", "zero: the boot sector itself is reserved"},
      {"fat32", 16, {0}, "number of FATs", "not 1 or 2"},
      {"fat16", 16, {3}, "number of FATs", "not 1 or 2"},
      {"fat32", 17, {0x00, 0x02}, "root entries", "set on a FAT32 volume"},
      {"fat16", 17, {0, 0}, "root entries", "zero on a FAT12/16 volume"},
      {"fat12", 19, {0, 0}, "total sectors", "zero"},  // the 32-bit field is 0 below 65536 sectors
      {"fat32", 36, {0, 0, 0, 0}, "sectors per FAT", "zero"},
      {"fat16", 22, {0xFF, 0xFF}, "sectors per FAT", "the FATs leave no data area"},
  });
  // A cluster count of 0xFFFFFF (16777215) needs a FAT longer than the fixture's, and a heap
  // offset of 24 sectors starts inside the FAT.
  ExpectRefusals(DecodeExfatBoot, {
      {"exfat", 108, {8}, "bytes-per-sector shift", "not 9 to 12"},
      {"exfat", 108, {13}, "bytes-per-sector shift", "not 9 to 12"},
      {"exfat", 109, {30}, "sectors-per-cluster shift", "clusters above 32 MiB"},
      {"exfat", 110, {0}, "number of FATs", "not 1 or 2"},
      {"exfat", 80, {0, 0, 0, 0}, "FAT offset", "inside the boot region"},
      {"exfat", 84, {0, 0, 0, 0}, "FAT length", "zero"},
      {"exfat", 92, {0, 0, 0, 0}, "cluster count", "zero or too large"},
      {"exfat", 92, {0xFF, 0xFF, 0xFF, 0x00}, "FAT length", "too short for the cluster count"},
      {"exfat", 88, {24, 0, 0, 0}, "cluster heap offset", "overlaps the FAT"},
  });
}

TEST(BootDecoders, SectorsOfOtherKindsOrWithoutSignatureAreNotThis) {
  const std::vector<uint8_t> zero(512, 0);
  for (const char* file : {"ntfs", "fat16", "fat32", "exfat"}) {
    // Clearing byte 511 removes the 0x55AA signature, so no decoder may claim the sector, not even
    // as damaged.
    const auto unsigned_ = Patched(MadeSectors(file), 510, {0x55, 0x00});
    EXPECT_TRUE(DecodeNtfsBoot(ViewOf(unsigned_)).notThis()) << file;
    EXPECT_TRUE(DecodeFatBoot(ViewOf(unsigned_)).notThis()) << file;
    EXPECT_TRUE(DecodeExfatBoot(ViewOf(unsigned_)).notThis()) << file;
    const auto cut = MadeSectors(file);
    // A view one byte short of 512 is too small to be a boot sector and must be reported as
    // notThis.
    EXPECT_TRUE(DecodeNtfsBoot(ByteView(cut.data(), 511)).notThis()) << file;
  }
  EXPECT_TRUE(DecodeFatBoot(ViewOf(zero)).notThis());
  // exFAT and NTFS name themselves; an MBR's boot code leaves FAT's count at 0.
  EXPECT_TRUE(DecodeFatBoot(ViewOf(MadeSectors("mbr"))).notThis());
  EXPECT_TRUE(DecodeExfatBoot(ViewOf(MadeSectors("mbr"))).notThis());
}

TEST(BootDecoders, FourKnVolumesDecode) {
  // 4096-byte sectors: exFAT's shift 12 and NTFS's 4 KiB records both exist.
  auto exfat = Patched(MadeSectors("exfat"), 108, {12});
  // This gives one 4096-byte sector per cluster, yet ClusterSectors reports 8, so that count is in
  // 512-byte units.
  exfat = Patched(exfat, 109, {0});  // keep clusters of the same byte size
  const auto decodedExfat = DecodeExfatBoot(ViewOf(exfat));
  ASSERT_TRUE(decodedExfat.valid()) << decodedExfat.damage().Describe();
  EXPECT_EQ(decodedExfat->ClusterSectors(), 8u);

  // 0xF4 is -12 as a signed byte: a file record of 2^12 = 4096 bytes.
  const auto ntfs = Patched(MadeSectors("ntfs"), 64, {0xF4});
  const auto decodedNtfs = DecodeNtfsBoot(ViewOf(ntfs));
  ASSERT_TRUE(decodedNtfs.valid());
  EXPECT_EQ(decodedNtfs->recordBytes, 4096u);
}

}  // namespace
}  // namespace vorsa
