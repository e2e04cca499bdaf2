// Partition candidates from table entries, boot sectors and MFT runs, on the
// disks of lost_partitions_disk.sh (made by sfdisk, mkntfs, mkfs.vfat and
// mkfs.exfat).
#include "filesys/rebuild/partition_candidates.h"

#include <gtest/gtest.h>

#include "filesys/rebuild/lost_partitions.h"
#include "foundation/byte_view.h"
#include "layout/fat_boot.h"
#include "tests/support/described_image.h"
#include "tests/support/fixtures.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

fs::path Disks() { return test::Fixture("lost_partitions_disk.sh", "lost_partitions"); }

struct Disk {
  explicit Disk(const std::string& name) : device(test::DescribedImage(Disks() / name)) {
    std::optional<DeviceHandle> opened = OpenDevice(device);
    EXPECT_TRUE(opened);
    if (opened) handle = std::move(*opened);
  }
  BootSector Sector(uint64_t sector) const {
    BootSector copy{};
    EXPECT_TRUE(ReadSectors(handle, copy.data(), sector, 1));
    return copy;
  }

  DiskInfo device;
  DeviceHandle handle;
};

struct Entry {
  uint8_t type;
  uint32_t relativeStart;
  uint32_t sectorCount;
};

BootSector TableSector(std::initializer_list<Entry> entries) {
  BootSector sector{};
  ByteStore store(sector.data(), sector.size());
  size_t at = kMbrEntryOffset;
  for (const Entry& entry : entries) {
    sector[at + 4] = entry.type;
    store.Le32(at + 8, entry.relativeStart);
    store.Le32(at + 12, entry.sectorCount);
    at += kMbrEntryBytes;
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

struct Found {
  uint64_t start;
  FsKind kind;
  uint64_t sectors;
};

void ExpectCandidates(CandidateList& candidates, const std::vector<Found>& expected, uint8_t evidence) {
  ASSERT_EQ(candidates.items().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const PartitionCandidate& c = candidates.items()[i];
    EXPECT_EQ(c.part.firstSector, expected[i].start);
    EXPECT_EQ(c.part.fsKind, expected[i].kind) << c.part.firstSector;
    EXPECT_EQ(c.part.sectorCount, expected[i].sectors) << c.part.firstSector;
    EXPECT_EQ(c.evidence, evidence) << c.part.firstSector;
  }
}

TEST(PartitionCandidates, TableEntriesOfMbrsAndEbrsAnywhereOnTheDisk) {
  const Disk disk("mbr.img");
  struct Case {
    const char* name;
    uint64_t base;
    BootSector table;
    std::vector<Found> expected;
  };
  const Case cases[] = {
      // Sector 0's entries are candidates as much as an EBR's: a dead boot
      // sector would otherwise lose a partition whose table survived.
      {"the MBR",
       0,
       disk.Sector(0),
       {{2048, FsKind::Ntfs, 131072}, {133120, FsKind::Fat32, 131072}, {264192, FsKind::Exfat, 65536}}},
      {"the first EBR: its data entry counts from itself", 329728, disk.Sector(329728), {{331776, FsKind::Fat16, 65536}}},
      {"the second EBR", 397312, disk.Sector(397312), {{399360, FsKind::Fat16, 32768}}},
      {"only an extended entry", 0, TableSector({{0x0F, 329728, 194560}}), {}},
      {"an entry under 8 MiB", 0, TableSector({{0x07, 2048, 0x3FFF}}), {}},
      {"a Linux entry", 0, TableSector({{0x83, 2048, 131072}}), {}},
      {"an entry whose boot sector is no volume's", 0, TableSector({{0x07, 4096, 131072}}), {}},
      // 0xFFFFF800 + 4096 is 2048 in 32 bits: the NTFS volume's start.
      {"a start past 2^32 sectors", 0xFFFFF800, TableSector({{0x07, 4096, 131072}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CandidateList candidates;
    const KeySector key{c.base, KeySector::Role::Table, &c.table};
    PartitionsFromTableHits({&key, 1}, disk.handle, disk.device, candidates);
    ExpectCandidates(candidates, c.expected, kEvidenceTableEntry);
    for (const PartitionCandidate& found : candidates.items()) EXPECT_EQ(found.part.tableRole, 2u);
  }
}

TEST(PartitionCandidates, BootSectorsAndTheirBackupCopies) {
  const Disk disk("mbr.img");
  const Disk overwritten("overwritten.img");
  struct Case {
    const char* name;
    const Disk& disk;
    uint64_t sector;
    std::vector<Found> expected;
    uint8_t evidence;
  };
  const Case cases[] = {
      {"NTFS", disk, 2048, {{2048, FsKind::Ntfs, 131071}}, kEvidenceBootSector},
      {"NTFS backup in the volume's last sector", disk, 2048 + 131071, {{2048, FsKind::Ntfs, 131071}}, kEvidenceBackupBoot},
      {"FAT32 backup 6 sectors in", disk, 133126, {{133120, FsKind::Fat32, 131040}}, kEvidenceBackupBoot},
      {"exFAT backup boot region", disk, 264204, {{264192, FsKind::Exfat, 65536}}, kEvidenceBackupBoot},
      // Its first FAT sector is end-of-chain marks (one-cluster files) and
      // still counts as a FAT.
      {"FAT16 of one-cluster files", disk, 331776, {{331776, FsKind::Fat16, 65520}}, kEvidenceBootSector},
      // The backup of an NTFS volume whose start was overwritten: its MFT is
      // not where it says.
      {"stale NTFS backup", overwritten, 34816 + 131071, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BootSector copy = c.disk.Sector(c.sector);
    const KeySector key{c.sector, KeySector::Role::Boot, &copy};
    CandidateList candidates;
    PartitionsFromBootHits({&key, 1}, c.disk.handle, c.disk.device, candidates);
    ExpectCandidates(candidates, c.expected, c.evidence);
  }
}

TEST(PartitionCandidates, FirstFatSectorOfOneClusterFilesIsEndMarks) {
  // The fixture's FAT16 volume has 250 files of one cluster each: nearly
  // every entry of its first FAT sector is an end-of-chain mark.
  const Disk disk("mbr.img");
  const BootSector boot = disk.Sector(331776);
  const Parsed<FatBoot> fat = DecodeFatBoot(ByteView(boot.data(), boot.size()));
  ASSERT_TRUE(fat);
  const BootSector table = disk.Sector(331776 + fat->FatSector(0));
  const ByteView view(table.data(), table.size());
  int endMarks = 0;
  for (size_t i = 2; i < 256; ++i) endMarks += view.U16(i * 2) >= 0xFFF8;
  EXPECT_GT(endMarks, 192);
  EXPECT_TRUE(IsPlausibleFatStart(disk.handle, *fat, 331776));
}

// The digests of the file records in [first, first + count) (2 sectors each).
struct Records {
  Records(const Disk& disk, uint64_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> bytes(1024);
      EXPECT_TRUE(ReadSectors(disk.handle, bytes.data(), first + 2 * i, 2));
      Parsed<RecordDigest> digest = BuildRecordDigest(ByteView(bytes), nullptr, first + 2 * i);
      if (digest) digests.push_back(std::move(*digest)), sectors.push_back(first + 2 * i);
    }
    for (size_t i = 0; i < digests.size(); ++i) hits.push_back({sectors[i], &digests[i]});
  }
  std::vector<RecordDigest> digests;
  std::vector<uint64_t> sectors;
  std::vector<RecordHit> hits;
};

TEST(PartitionCandidates, MftRunsGiveTheVolumeOnlyWhereItsMftIs) {
  const Disk disk("mbr.img");
  // The volume's MFT (cluster 4 of 8 sectors) with its boot sectors gone.
  const Records mft(disk, 2048 + 32, 16);
  CandidateList candidates;
  NtfsPartitionsFromMftRuns(mft.hits, disk.handle, disk.device, candidates);
  ExpectCandidates(candidates, {{2048, FsKind::Ntfs, disk.device.sectorCount - 2048}}, kEvidenceMftRun);
  EXPECT_EQ(candidates.items()[0].part.volumeLabel, "Lost NTFS");

  // The mirror of the volume the FAT32 partition was made over: its records
  // point at a start whose MFT is overwritten.
  const Disk overwritten("overwritten.img");
  const Records mirror(overwritten, 100344, 4);
  ASSERT_EQ(mirror.hits.size(), 4u);
  const std::vector<RecordRun> runs = GroupRecordRuns(mirror.hits);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(DeriveMftStart(runs[0], mirror.hits)->partitionStart, 34816u);
  CandidateList none;
  NtfsPartitionsFromMftRuns(mirror.hits, overwritten.handle, overwritten.device, none);
  EXPECT_TRUE(none.items().empty());
}

TEST(PartitionCandidates, OneCandidatePerStartWithAllItsEvidence) {
  const Disk disk("mbr.img");
  const BootSector mbr = disk.Sector(0);
  const BootSector boot = disk.Sector(2048);
  const BootSector backup = disk.Sector(2048 + 131071);
  const KeySector keys[] = {{0, KeySector::Role::Table, &mbr},
                            {2048, KeySector::Role::Boot, &boot},
                            {2048 + 131071, KeySector::Role::Boot, &backup}};
  CandidateList candidates;
  PartitionsFromTableHits(keys, disk.handle, disk.device, candidates);
  PartitionsFromBootHits(keys, disk.handle, disk.device, candidates);
  ASSERT_EQ(candidates.items().size(), 3u);
  EXPECT_EQ(candidates.Find(2048)->evidence, kEvidenceTableEntry | kEvidenceBootSector | kEvidenceBackupBoot);
  EXPECT_EQ(candidates.Find(2048)->part.sectorCount, 131072u) << "the entry's length";
}

}  // namespace
}  // namespace vorsa
