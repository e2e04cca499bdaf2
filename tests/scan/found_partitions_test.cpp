// The filters and the clean-up of the lost-partition step: which hits and
// candidates the settings keep, which catalogues are too poor to show, and
// when a lost-files folder is grouped.
#include "scan/found_partitions.h"

#include <gtest/gtest.h>

#include <map>

#include "catalogue/node_table.h"
#include "foundation/config.h"
#include "tests/catalogue/catalogue_builder.h"
#include "tests/support/described_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/node_values.h"

namespace vorsa {
namespace {

// Keeps the hits' kinds in their original order, so a whole filtered list is compared against the
// expected kinds at once and a reordering fails the test too.
std::vector<uint8_t> Kinds(const std::vector<SectorInfo>& hits) {
  std::vector<uint8_t> kinds;
  for (const SectorInfo& hit : hits) kinds.push_back(hit.kind);
  return kinds;
}

TEST(FoundPartitions, SettingsDropTheHitsOfFileSystemsSwitchedOff) {
  // Across the rows, NTFS off removes 223 to 225, FAT off removes 226, 228, 231 and 232, and exFAT
  // off removes 233 to 235; 50, 221, 222 and 236 stay under every setting.
  const std::vector<uint8_t> all = {50, 221, 222, 223, 224, 225, 226, 228, 231, 232, 233, 234, 235, 236};
  struct Case {
    const char* name;
    uint8_t ntfs, fat, exfat;
    std::vector<uint8_t> kept;
  };
  const Case cases[] = {
      {"all on", 1, 1, 1, all},
      {"NTFS off", 0, 1, 1, {50, 221, 222, 226, 228, 231, 232, 233, 234, 235, 236}},
      {"FAT off", 1, 0, 1, {50, 221, 222, 223, 224, 225, 233, 234, 235, 236}},
      {"exFAT off", 1, 1, 0, {50, 221, 222, 223, 224, 225, 226, 228, 231, 232, 236}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SectorInfo> hits;
    // A fresh list is built for each case, because FilterHitsBySettings removes entries from the
    // vector it is given and the check reads that same vector.
    for (const uint8_t kind : all) hits.push_back(SectorInfo{kind, 0, 100u + kind, 0, {}});
    ScanSettings settings;
    settings.searchNtfs = c.ntfs;
    settings.searchFat = c.fat;
    settings.searchExfat = c.exfat;
    FilterHitsBySettings(settings, hits);
    EXPECT_EQ(Kinds(hits), c.kept);
  }
}

TEST(FoundPartitions, CandidatesOutsideTheDeviceOrOfASwitchedOffFileSystemGo) {
  struct Case {
    const char* name;
    uint64_t deviceFirst;
    uint64_t partitionFirst;
    FsKind kind;
    uint8_t searchNtfs;
    bool kept;
  };
  // At 512 bytes a sector, 0x500000 is 2.5 GiB, past the first 2 GiB, so a candidate at 2048 lies
  // before that device's range. With 100000 sectors the range is [first, first + 100000): first +
  // 99999 is kept and first + 100000 is dropped.
  const Case cases[] = {
      // A device starting in the disk's first 2 GiB is searched from sector 0.
      {"before a device starting in the first 2 GiB", 4096, 2048, FsKind::Ntfs, 1, true},
      {"before a device starting further in", 0x500000, 2048, FsKind::Ntfs, 1, false},
      {"at the device's last sector", 0x500000, 0x500000 + 99999, FsKind::Fat32, 1, true},
      {"past the device's end", 0x500000, 0x500000 + 100000, FsKind::Fat32, 1, false},
      {"NTFS switched off", 0, 2048, FsKind::Ntfs, 0, false},
      {"FAT with NTFS switched off", 0, 2048, FsKind::Fat16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskInfo device;
    device.firstSector = c.deviceFirst;
    device.sectorCount = 100000;
    ScanSettings settings;
    settings.searchNtfs = c.searchNtfs;
    std::vector<PartitionCandidate> candidates(1);
    candidates[0].part.firstSector = c.partitionFirst;
    candidates[0].part.fsKind = c.kind;
    // Candidates are removed from the vector in place, so a kept candidate leaves the size at 1.
    KeepPartitionsInRange(device, settings, candidates);
    EXPECT_EQ(candidates.size(), c.kept ? 1u : 0u);
  }
}

class FoundCatalogues : public test::CatalogueTest {};

// Builds a catalogue whose named entries all hang from the root with the same kind, and runs
// LinkTree once after every add. listState defaults to 1, the live half; the tests pass 2 for a
// deleted-files half.
PartInfo WithFiles(std::initializer_list<const char*> names, NodeKind kind, uint32_t listState = 1) {
  PartInfo part = test::NewCatalogue();
  part.listState = listState;
  for (const char* name : names) test::Add(part, kRootNodeId, name, kind);
  LinkTree(part);
  return part;
}

TEST_F(FoundCatalogues, PoorCatalogueGoesOnlyAmongNineOrMore) {
  // The first catalogue holds three $-named entries and two plain files, and the second is a
  // deleted-files half. Catalogues holding three live files each are added until count is reached.
  auto list = [](size_t count) {
    std::vector<PartInfo> catalogues;
    catalogues.push_back(WithFiles({"$MFT", "$Bitmap", "$LogFile", "a.txt", "b.txt"}, NodeKind::File));
    // A deleted-files half counts its deleted files.
    catalogues.push_back(WithFiles({"old1.doc", "old2.doc", "old3.doc"}, NodeKind::DeletedFile, 2));
    while (catalogues.size() < count) catalogues.push_back(WithFiles({"x", "y", "z"}, NodeKind::File));
    return catalogues;
  };
  std::vector<PartInfo> few = list(8);
  DropPoorPartitions(few, RecoveryMode::DeepScan);
  // With eight catalogues nothing is dropped, not even the poor one.
  EXPECT_EQ(few.size(), 8u);

  std::vector<PartInfo> many = list(12);
  DropPoorPartitions(many, RecoveryMode::DeepScan);
  // Twelve catalogues drop exactly one. The deleted-files half moving to index 0 shows that the
  // first catalogue is the one dropped.
  ASSERT_EQ(many.size(), 11u);
  EXPECT_EQ(many[0].listState, 2u) << "the deleted-files half stays";

  // In mode 2 only deleted files count.
  std::vector<PartInfo> deletedMode = list(12);
  DropPoorPartitions(deletedMode, RecoveryMode::DeletedFiles);
  // Every catalogue except the deleted-files half holds only live files, so just that half
  // remains.
  EXPECT_EQ(deletedMode.size(), 1u);
}

TEST_F(FoundCatalogues, LostFilesAreGroupedOnlyWhenTheyHoldManyFolders) {
  // Returns how many children the lost folder has after GroupLostFolders runs. The folders are
  // added before the files.
  auto lost = [](size_t files, size_t folders) {
    PartInfo part = test::NewCatalogue();
    for (size_t i = 0; i < folders; ++i) test::Add(part, kLostNodeId, "dir" + std::to_string(i), NodeKind::DeletedFolder);
    for (size_t i = 0; i < files; ++i) test::Add(part, kLostNodeId, "f" + std::to_string(i), NodeKind::DeletedFile);
    LinkTree(part);
    std::vector<PartInfo> list;
    list.push_back(std::move(part));
    GroupLostFolders(list);
    return test::ChildIds(list[0], kLostNodeId).size();
  };
  // 5010 entries stay ungrouped while 2301 entries are folded into 8, so the deciding count is the
  // 301 folders, not the total number of entries.
  EXPECT_EQ(lost(5000, 10), 5010u);
  EXPECT_EQ(lost(2000, 301), 8u);
}

// The step on the hits a scan of lost_partitions_disk.sh's MBR disk stores
// for its boot sectors and EBRs, after the scan had filed the NTFS volume.
TEST(FoundPartitions, HandFoundInfoFilesWhatTheScanLeft) {
  // Switches on file-system parsing for HandFoundInfo through the soft configuration. It is
  // cleared again once the step has run.
  InstallSoftCfg({{"DEFAULT-PARSEFILESYS:", "1"}});
  const DiskInfo device = test::DescribedImage(test::Fixture("lost_partitions_disk.sh", "lost_partitions") / "mbr.img");
  std::optional<DeviceHandle> reader = OpenDevice(device);
  ASSERT_TRUE(reader);
  ScanSettings settings;
  settings.searchExfat = 0;
  ScanState state(std::make_shared<JobControl>(JobKind::Scan, nullptr), device, settings);
  std::map<uint64_t, std::vector<SectorInfo>> chunks;
  // Eight sectors of the fixture image, each classified from its own bytes. 2048 + 131071 lies
  // 131071 sectors past the first volume's start.
  for (const uint64_t sector : {2048, 2048 + 131071, 133120, 264192, 329728, 331776, 397312, 399360}) {
    std::vector<uint8_t> bytes(kSectorSize);
    ASSERT_TRUE(ReadSectors(*reader, bytes.data(), sector, 1));
    const std::optional<SectorKind> kind = ClassifySector(bytes, sector);
    ASSERT_TRUE(kind) << sector;
    // Hits are grouped by the chunk holding their sector, found by rounding the sector down to a
    // multiple of kChunkSectors, because StoreChunkHits takes one chunk's hits at a time.
    chunks[sector / kChunkSectors * kChunkSectors].push_back(*MakeSectorHit(*kind, sector, bytes, nullptr));
  }
  // std::map iterates its keys in ascending order, so the chunks are stored starting from the
  // lowest start.
  for (auto& [start, hits] : chunks) state.hits.StoreChunkHits(start, std::move(hits));
  // Recording 2048 as a partition start marks the NTFS volume as already filed by the scan. That
  // is why partition 0 comes out neither added nor parsed.
  state.places.partitionStarts.Record(2048);
  const ScanContext scan(state, std::move(*reader), nullptr);
  FoundInfoJob job{&scan, true, nullptr};
  std::vector<PartInfo> out;
  FoundInfo found;
  ASSERT_TRUE(HandFoundInfo(job, out, &found));
  InstallSoftCfg({});

  // exFAT is switched off; the NTFS volume was there before the step.
  ASSERT_EQ(found.partitions.size(), 4u);
  // The eight hit sectors yield four partitions. The one at 2048 carries boot and backup-boot
  // evidence, taken from sectors 2048 and 2048 + 131071.
  const uint64_t starts[] = {2048, 133120, 331776, 399360};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(found.partitions[i].firstSector, starts[i]);
    EXPECT_EQ(found.partitions[i].added, i != 0);
    EXPECT_EQ(found.partitions[i].parsed, i != 0);
  }
  EXPECT_EQ(found.partitions[0].evidence, kEvidenceBootSector | kEvidenceBackupBoot);
  EXPECT_EQ(found.partitions[2].evidence, kEvidenceTableEntry | kEvidenceBootSector);
  // The normal and the deleted half of each volume filed.
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].volumeLabel, "LOST FAT32");
  EXPECT_EQ(out[0].listState, 1u);
  EXPECT_EQ(out[1].listState, 2u);
  EXPECT_EQ(out[2].volumeLabel, "LOST FAT16");
  EXPECT_GT(out[2].table.nodeCount, 250u) << "its 250 files";
}

}  // namespace
}  // namespace vorsa
