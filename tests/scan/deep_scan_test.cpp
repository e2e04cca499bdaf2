// The deep scan on a disk image with NTFS, FAT32, exFAT and FAT16 in primary
// and logical partitions, its sectors checked against a count made apart
// from this code (tests/fixtures/sector_census.py).
#include "scan/deep_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/result_set.h"
#include "device/source_info.h"
#include "foundation/config.h"
#include "foundation/texts.h"
#include "scan/real_partition_step.h"
#include "scan/scan_session.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using Sector = std::vector<uint8_t>;

fs::path Disk() { return test::Fixture("deep_scan_disk.sh", "deep_scan_disk"); }

// The fixture's disk with its partition table zeroed, written into `dir`.
fs::path ZeroedTableDisk(const test::TempDir& dir) {
  std::vector<uint8_t> bytes = test::ReadFile(Disk() / "disk.img");
  std::fill_n(bytes.begin(), kSectorSize, 0);
  const fs::path image = dir / "zeroed.img";
  test::WriteFile(image, bytes);
  return image;
}

// What the census says of an image.
struct Census {
  std::map<int, uint64_t> counts;  // by kind
  std::map<int, uint64_t> first;   // the first sector of each kind
  std::vector<std::pair<uint64_t, uint64_t>> mft;
  uint64_t recordsOutsideMft = 0;
};

Census TakeCensus(const fs::path& image) {
  std::string output;
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 " VORSA_FIXTURE_SCRIPTS "/sector_census.py '" + image.string() + "'",
                             &output),
            0)
      << output;
  Census census;
  std::istringstream lines(output);
  std::string what;
  uint64_t a = 0, b = 0;
  while (lines >> what) {
    if (what == "outside") {
      lines >> census.recordsOutsideMft;
      continue;
    }
    lines >> a >> b;
    if (what == "count") census.counts[static_cast<int>(a)] = b;
    else if (what == "first") census.first[static_cast<int>(a)] = b;
    else if (what == "mft") census.mft.emplace_back(a, b);
  }
  return census;
}

Sector SectorAt(const std::vector<uint8_t>& image, uint64_t sector) {
  return Sector(image.begin() + static_cast<ptrdiff_t>(sector * kSectorSize),
                image.begin() + static_cast<ptrdiff_t>((sector + 1) * kSectorSize));
}

int KindOf(const Sector& sector, uint64_t number) {
  const auto kind = ClassifySector(sector, number);
  return kind ? int{*kind} : -1;
}

// The sectors of real structures get their kind; the near misses, made from
// the same sectors, get none or another.
TEST(SectorClassifier, RealSectorsAndNearMisses) {
  const std::vector<uint8_t> disk = test::ReadFile(Disk() / "disk.img");
  const std::vector<uint8_t> gpt = test::ReadFile(Disk() / "gpt.img");
  ASSERT_FALSE(disk.empty());
  const Census census = TakeCensus(Disk() / "disk.img");
  // Every kind the census found, at the first sector it found it.
  for (const int kind : {221, 222, 223, 224, 225, 226, 228, 231, 233, 234, 235}) {
    ASSERT_TRUE(census.first.contains(kind)) << kind;
    const uint64_t at = census.first.at(kind);
    EXPECT_EQ(KindOf(SectorAt(disk, at), at), kind) << "sector " << at;
  }
  EXPECT_EQ(KindOf(SectorAt(gpt, 1), 1), kKindGptHeader);

  struct Case {
    const char* what;
    Sector sector;
    uint64_t number;
    int kind;
  };
  std::vector<Case> cases;
  const Sector mbr = SectorAt(disk, 0);
  cases.push_back({"the MBR elsewhere is an EBR", mbr, 63, kKindEbr});
  cases.push_back({"a GPT header at sector 2", SectorAt(gpt, 1), 2, -1});
  Sector record = SectorAt(disk, census.first.at(224));
  record[24] = 0xFC;  // used size 1020, not a multiple of 8
  record[25] = 0x03;
  cases.push_back({"a file record of 1020 bytes used", record, 5000, -1});
  record = SectorAt(disk, census.first.at(224));
  record[510] = 0x55;
  record[511] = 0xAA;
  cases.push_back({"a file record ending in 55 AA", record, 5000, -1});
  Sector boot = SectorAt(disk, census.first.at(223));
  std::copy_n("FILE", 4, boot.begin());
  cases.push_back({"a sector ending in 55 AA that no boot test takes", boot, 2048, -1});

  // mkfs.vfat dates its label entry; a label without dates makes the root
  // folder's first sector recognisable.
  const Sector fat32 = SectorAt(disk, 51200);
  const uint64_t fatSectors = fat32[36] | fat32[37] << 8 | fat32[38] << 16 | uint64_t{fat32[39]} << 24;
  const uint64_t root = 51200 + (fat32[14] | fat32[15] << 8) + fat32[16] * fatSectors;  // cluster 2, 1 sector each
  Sector label = SectorAt(disk, root);
  EXPECT_EQ(KindOf(label, root), -1) << "a dated label";
  ASSERT_EQ(label[11], 0x08);
  std::fill(label.begin() + 13, label.begin() + 22, 0);
  std::fill(label.begin() + 26, label.begin() + 32, 0);
  cases.push_back({"a FAT root folder with an undated label", label, root, kKindFatRoot});
  Sector dot = SectorAt(disk, census.first.at(231));
  dot[33] = 'X';
  cases.push_back({"a FAT folder whose second entry is not \"..\"", dot, 60000, -1});

  // An exFAT folder sector cut after the first file entry and its stream:
  // no set is complete.
  const Sector folder = SectorAt(disk, census.first.at(235));
  const auto file = std::find_if(folder.begin(), folder.end(), [&, at = size_t{0}](uint8_t) mutable {
    const bool found = at % 32 == 0 && folder[at] == 0x85;
    ++at;
    return found;
  });
  ASSERT_NE(file, folder.end());
  Sector cut(kSectorSize, 0);
  std::copy_n(file, 64, cut.begin());
  cases.push_back({"an exFAT file entry and its stream only", cut, 140000, -1});
  std::copy_n(file, std::min<ptrdiff_t>(96, folder.end() - file), cut.begin());
  cut[1] = 2;  // the stream and one name
  cases.push_back({"an exFAT file entry set completed", cut, 140000, kKindExfatDirectory});

  for (const Case& c : cases) EXPECT_EQ(KindOf(c.sector, c.number), c.kind) << c.what;
}

class DeepScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSoftCfg({{"DEFAULT-PARSEFILESYS:", "1"}});  // as the package's default section gives it
  }
  void TearDown() override { InstallSoftCfg({}); }

  // Scans `image` deeply, as the commands do, with `addRealPartitions` as
  // the known partitions' step.
  void Scan(const fs::path& image, std::function<void(ScanState&)> addRealPartitions = {}) {
    std::string error;
    auto device = DescribeScanSource(image.string(), &error);
    ASSERT_TRUE(device) << error;
    ScanHooks hooks;
    hooks.processors.fileScan = {&deepScan_};
    hooks.results = &results_;
    hooks.addRealPartitions = std::move(addRealPartitions);
    ScanSession session(std::move(hooks));
    const ScanStart start = session.StartScan(*device, RecoveryMode::DeepScan);
    ASSERT_TRUE(start);
    session.Wait();
    ASSERT_EQ(start.job.state(), RunState::Finished);
    session.hits().ForEach([&](const SectorInfo& hit) {
      if (hit.IsSectorKind()) {
        ++stored_[hit.kind];
        sectors_[hit.kind].push_back(hit.sector);
      }
    });
    status_ = session.LastStatus();
  }

  ParseDiagnostics diagnostics_;
  DeepScan deepScan_{DeepScanOptions{true, &diagnostics_}};
  ResultSet results_{false};
  std::map<int, uint64_t> stored_;
  std::map<int, std::vector<uint64_t>> sectors_;
  DeepScanStatus status_;
};

// The MBR gone, the scan finds the NTFS, FAT32 and exFAT volumes by their
// boot sectors, parses them while it runs, and keeps no file record of the
// MFT it parsed.
TEST_F(DeepScanTest, CountsEveryKindAsTheCensusAndFindsTheVolumesOfAZeroedTable) {
  test::TempDir dir;
  const fs::path image = ZeroedTableDisk(dir);
  const Census census = TakeCensus(image);
  ASSERT_FALSE(census.counts.contains(kKindMbr));
  ASSERT_FALSE(census.mft.empty());

  Scan(image);
  for (const auto& [kind, count] : census.counts) {
    if (kind == kKindFileRecord) continue;
    EXPECT_EQ(stored_[kind], count) << "kind " << kind;
  }
  for (const auto& [kind, count] : stored_) EXPECT_TRUE(census.counts.contains(kind)) << "kind " << kind;
  // Records inside the parsed MFT are not stored; the rest are.
  EXPECT_EQ(stored_[kKindFileRecord], census.recordsOutsideMft);
  for (const uint64_t s : sectors_[kKindFileRecord])
    for (const auto& [first, count] : census.mft) EXPECT_FALSE(s >= first && s < first + count) << s;
  EXPECT_EQ(deepScan_.unstored().insideKnownMft + deepScan_.unstored().dropped,
            census.counts.at(kKindFileRecord) - census.recordsOutsideMft);

  // The progress counters count what is stored.
  EXPECT_EQ(status_.ebrCount, stored_[kKindEbr]);
  EXPECT_EQ(status_.ntfsBootCount, stored_[kKindNtfsBoot]);
  EXPECT_EQ(status_.fatBootCount, stored_[kKindFat16Boot] + stored_[kKindFat32Boot]);
  EXPECT_EQ(status_.exfatBootCount, stored_[kKindExfatBoot]);
  EXPECT_EQ(status_.fileRecordCount, stored_[kKindFileRecord]);
  EXPECT_EQ(status_.indexRecordCount, stored_[kKindIndexRecord]);
  EXPECT_EQ(status_.fatDirCount, stored_[kKindFatDirectory]);
  EXPECT_EQ(status_.exfatDirCount, stored_[kKindExfatDirectory]);

  // One partition each, backups and all, in the order met; FAT16 waits for
  // the reconstruction after the scan.
  const std::vector<FoundPartition>& found = deepScan_.foundPartitions();
  ASSERT_EQ(found.size(), 3u);
  const std::pair<FsKind, uint64_t> expected[] = {{FsKind::Ntfs, 2048}, {FsKind::Fat32, 51200}, {FsKind::Exfat, 126976}};
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].fsKind, expected[i].first) << i;
    EXPECT_EQ(found[i].firstSector, expected[i].second) << i;
    EXPECT_TRUE(found[i].parsed) << i;
    EXPECT_EQ(found[i].catalogues, 2u) << "its files and its deleted files, " << i;
    EXPECT_EQ(found[i].chunksBefore, found[i].firstSector / kChunkSectors) << "found in the chunk that holds it";
  }
}

// With its table in place the volumes are parsed before the first chunk, so
// the scan adds none of them again and stores no record of the MFT known
// from the start.
TEST_F(DeepScanTest, PartitionsOfTheTableAreNotFoundAgain) {
  const Census census = TakeCensus(Disk() / "disk.img");
  Scan(Disk() / "disk.img", [this](ScanState& scan) {
    RealPartitionStep step;
    step.task = &scan.task();
    step.results = &results_;
    step.diagnostics = &diagnostics_;
    step.places = &scan.places;
    step.parseFileSystems = true;
    const std::vector<DiskInfo> noVolumes;
    step.volumes = &noVolumes;
    EXPECT_EQ(RunRealPartitionStep(step, scan.device).parsed, 4u);
  });
  EXPECT_TRUE(deepScan_.foundPartitions().empty());
  EXPECT_EQ(stored_[kKindMbr], 1u);
  EXPECT_EQ(stored_[kKindFileRecord], census.recordsOutsideMft);
  EXPECT_EQ(deepScan_.unstored().insideKnownMft, census.counts.at(kKindFileRecord) - census.recordsOutsideMft);
}

// One scan of its own, everything it builds in its own objects, written
// down as text to compare.
class ImageScan {
 public:
  // With `table`, the partitions of the image's table are parsed before
  // the first chunk, as the commands do with a device's known volumes.
  ImageScan(const fs::path& image, bool table) {
    std::string error;
    auto device = DescribeScanSource(image.string(), &error);
    EXPECT_TRUE(device) << error;
    if (device) device_ = *device;
    ScanHooks hooks;
    hooks.processors.fileScan = {&deepScan_};
    hooks.results = &results_;
    if (table)
      hooks.addRealPartitions = [this](ScanState& scan) {
        RealPartitionStep step;
        step.task = &scan.task();
        step.results = &results_;
        step.diagnostics = &diagnostics_;
        step.places = &scan.places;
        step.parseFileSystems = true;
        step.volumes = &noVolumes_;
        results_.ResetResults(false, scan.device);
        RunRealPartitionStep(step, scan.device);
      };
    session_.emplace(std::move(hooks));
  }

  void Start() { job_ = session_->StartScan(device_, RecoveryMode::DeepScan).job; }

  // Waits for the end; the hits by kind, the partitions met, and every
  // catalogue with its files.
  std::string Results() {
    session_->Wait();
    std::ostringstream out;
    out << "ended " << (job_ && job_.state() == RunState::Finished) << "\n";
    std::map<int, uint64_t> kinds;
    session_->hits().ForEach([&](const SectorInfo& hit) { ++kinds[hit.kind]; });
    for (const auto& [kind, count] : kinds) out << "kind " << kind << ": " << count << "\n";
    for (const FoundPartition& found : deepScan_.foundPartitions())
      out << "found " << static_cast<int>(found.fsKind) << " at " << found.firstSector << ", " << found.catalogues
          << " catalogues\n";
    for (uint32_t index = ResultSet::kFoundFilesIndex; index < results_.count(); ++index) {
      const CatalogueHandle held = results_.Hold(index);
      if (!held) continue;
      const CatalogueReader reader = held.Read();
      const PartInfo& part = reader.part();
      std::ostringstream nodes;
      for (uint32_t id = 0; id < part.table.nodeCount; ++id)
        if (const FileNode* node = part.table.Find(id))
          nodes << part.table.Name(*node) << '/' << node->size << '/' << node->locationSector << ';';
      out << results_.CatalogueLabel(index).value_or("-") << " from " << part.openPath << ": "
          << part.table.nodeCount << " nodes, digest " << std::hash<std::string>{}(nodes.str()) << "\n";
    }
    return out.str();
  }

 private:
  DiskInfo device_;
  const std::vector<DiskInfo> noVolumes_;
  ParseDiagnostics diagnostics_;
  DeepScan deepScan_{DeepScanOptions{true, &diagnostics_}};
  ResultSet results_{false};
  std::optional<ScanSession> session_;
  JobHandle job_;
};

// Each scan keeps what its parses meet (MFTs read, partitions added, FAT
// folders read) to itself: the scan of the image with its table parses the
// volumes the other finds by their boot sectors, and two at once find
// exactly what each finds alone.
TEST_F(DeepScanTest, TwoScansAtOnceFindWhatEachFindsAlone) {
  test::TempDir dir;
  const fs::path zeroed = ZeroedTableDisk(dir);

  std::string alone[2];
  {
    ImageScan tabled(Disk() / "disk.img", true);
    tabled.Start();
    alone[0] = tabled.Results();
  }
  {
    ImageScan found(zeroed, false);
    found.Start();
    alone[1] = found.Results();
  }
  ASSERT_NE(alone[1].find("found "), std::string::npos) << alone[1];

  ImageScan tabled(Disk() / "disk.img", true);
  ImageScan found(zeroed, false);
  tabled.Start();
  found.Start();
  EXPECT_EQ(tabled.Results(), alone[0]);
  EXPECT_EQ(found.Results(), alone[1]);
}

}  // namespace
}  // namespace vorsa
