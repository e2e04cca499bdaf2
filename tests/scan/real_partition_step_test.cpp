/*
 * Runs whole scans through ScanSession with the real-partition step wired in by a hook and a fake
 * parser. The parser logs each partition it is handed and returns a catalogue with one live and
 * one deleted file for every kind except NTFS. A chunk processor logs the first chunk read, so the
 * log shows the parses ran before reading began. The filed catalogues are read back from the
 * ResultSet by first sector and half. A last case calls RunRealPartitionStep directly on a table
 * whose extended chain loops.
 */
#include "scan/real_partition_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "device/table_partitions.h"
#include "scan/scan_session.h"
#include "tests/support/described_image.h"
#include "tests/support/partition_images.h"
#include "tests/support/recording_channel.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::DescribedImage;
using test::TableImage;

// Writes down the first chunk the scan reads, so the log shows what came
// before reading started.
class FirstChunk : public ChunkProcessor {
 public:
  explicit FirstChunk(test::RecordingChannel& log) : log_(log) {}
  // exchange returns the old flag, so only the first call logs, even when calls overlap.
  void ProcessChunk(const ChunkData&, DeepScanStatus&) override {
    if (!seen_.exchange(true)) log_.Add("first chunk read");
  }

 private:
  test::RecordingChannel& log_;
  std::atomic<bool> seen_{false};
};

// Scans a device with the real-partition step wired as the command line
// wires it, but with a parser that writes down what it is handed and, for
// every kind but NTFS, makes a catalogue of one live and one deleted file.
class RealPartitionStepTest : public ::testing::Test {
 protected:
  RealPartitionSummary Scan(const DiskInfo& device, RecoveryMode mode) {
    // Clearing the results first means Filed reports only this scan's catalogues, which the second
    // scan in the first test relies on.
    results.ResetResults(false);
    RealPartitionStep step;
    step.results = &results;
    step.diagnostics = &diagnostics;
    step.parseFileSystems = true;
    step.volumes = &listed;
    // Every partition handed to the parser must be a Volume opened on mbr.img. NTFS returns false,
    // so it is counted as known but not parsed.
    step.parse = [this](PartInfo& part) {
      log.Add("parse " + std::to_string(part.firstSector) + " " + part.fsName + " '" + part.volumeLabel + "' " +
              part.displayName);
      EXPECT_EQ(part.deviceKind, DeviceKind::Volume);
      EXPECT_EQ(part.openPath, TableImage("mbr.img").string());
      if (part.fsKind == FsKind::Ntfs) return false;
      CreateRootAndLostFolders(part);
      for (const NodeKind kind : {NodeKind::File, NodeKind::DeletedFile}) {
        NodeValue node;
        node.parentId = kRootNodeId;
        node.name = kind == NodeKind::File ? "live.txt" : "gone.txt";
        node.SetKind(kind);
        StoreNode(part, std::move(node), true);
      }
      return true;
    };
    RealPartitionSummary summary;
    ScanHooks hooks;
    hooks.processors.fileScan = {&firstChunk};
    // The step takes the scan's task and places only once the scan exists, so they are set inside
    // the hook. summary and step are captured by reference and stay alive because Wait returns
    // only after the scan.
    hooks.addRealPartitions = [&](ScanState& scan) {
      step.task = &scan.task();
      step.places = &scan.places;
      summary = RunRealPartitionStep(step, scan.device);
    };
    ScanSession session(hooks);
    EXPECT_TRUE(session.StartScan(device, mode));
    session.Wait();
    // Records the recovery mode the session settled on, so a test can see what a picked partition
    // was scanned as.
    settledMode = session.device().recoveryMode;
    return summary;
  }

  // The catalogues filed, by first sector and catalogue half (1 live, 2 deleted).
  std::vector<std::pair<uint64_t, uint32_t>> Filed() const {
    std::vector<std::pair<uint64_t, uint32_t>> filed;
    // Starts at kFirstFileSystemIndex, skipping the result entries placed before the file-system
    // catalogues.
    for (uint32_t i = ResultSet::kFirstFileSystemIndex; i < results.count(); ++i) {
      const CatalogueHandle held = results.Hold(i);
      filed.emplace_back(held.Read().part().firstSector, held.Read().part().listState);
    }
    return filed;
  }

  test::RecordingChannel log;
  FirstChunk firstChunk{log};
  ResultSet results{false};
  ParseDiagnostics diagnostics;
  std::vector<DiskInfo> listed;
  // Stays None until a scan sets it.
  RecoveryMode settledMode = RecoveryMode::None;
};

TEST_F(RealPartitionStepTest, AnImagesPartitionsAreParsedBeforeReadingStarts) {
  const RealPartitionSummary summary = Scan(DescribedImage(TableImage("mbr.img")), RecoveryMode::DeepScan);
  // Four partitions are parsed in table order, and the first chunk is read only after them. The
  // NTFS one is parsed but files nothing.
  const std::vector<std::string> expected = {
      "parse 2048 FAT 'PRIMARY' PRIMARY (mbr.img1: FAT)",
      "parse 20480 NTFS 'Logical NTFS' Logical NTFS (mbr.img5: NTFS)",
      "parse 38912 exFAT 'LOGEXFAT' LOGEXFAT (mbr.img6: exFAT)",
      "parse 57344 FAT 'FAT TWELVE' FAT TWELVE (mbr.img7: FAT)",
      "first chunk read",
  };
  const std::vector<std::string> logged = log.log();
  // Only the first five log lines are compared; later ones depend on the scan itself.
  ASSERT_GE(logged.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + 5), expected);
  EXPECT_EQ(summary.known, 6u);  // the two without a file system have no parser
  EXPECT_EQ(summary.parsed, 3u);
  // The three partitions whose parse succeeded each file a live and a deleted half: 3 × 2 = 6.
  EXPECT_EQ(summary.catalogues, 6u);
  EXPECT_EQ(Filed(), (std::vector<std::pair<uint64_t, uint32_t>>{
                         {2048, 1}, {2048, 2}, {38912, 1}, {38912, 2}, {57344, 1}, {57344, 2}}));
  EXPECT_TRUE(diagnostics.skipped().empty());

  // The next scan starts afresh: its partitions are parsed again.
  EXPECT_EQ(Scan(DescribedImage(TableImage("mbr.img")), RecoveryMode::DeepScan).parsed, 3u);
}

TEST_F(RealPartitionStepTest, APartitionPickedFromAnImageIsScannedForDeletedFilesAsAVolume) {
  std::string error;
  // Table entry 6 of mbr.img is the exFAT partition at 38912.
  const auto exfat = TablePartitionByNumber(DescribedImage(TableImage("mbr.img")), 6, &error);
  ASSERT_TRUE(exfat) << error;
  const RealPartitionSummary summary = Scan(*exfat, RecoveryMode::DeletedFiles);
  EXPECT_EQ(settledMode, RecoveryMode::DeletedFiles);
  EXPECT_EQ(log.log().front(), "parse 38912 exFAT 'LOGEXFAT' LOGEXFAT (mbr.img6: exFAT)");
  EXPECT_EQ(summary.known, 1u);
  EXPECT_EQ(Filed(), (std::vector<std::pair<uint64_t, uint32_t>>{{38912, 2}}));  // the deleted half only
}

TEST_F(RealPartitionStepTest, AVolumeTheSystemListsWinsOverItsTableEntry) {
  DiskInfo volume;
  volume.deviceKind = DeviceKind::Volume;
  volume.openPath = TableImage("mbr.img").string();
  volume.firstSector = 2048;
  volume.sectorCount = 16384;
  volume.fsKind = FsKind::Fat16;
  volume.fsName = "FAT";
  volume.displayName = "listed";
  listed = {volume};
  // The listed volume takes its table entry's place instead of adding one, so six are still known.
  // It is parsed with an empty label and its own display name.
  EXPECT_EQ(Scan(DescribedImage(TableImage("mbr.img")), RecoveryMode::DeepScan).known, 6u);
  EXPECT_EQ(log.log().front(), "parse 2048 FAT '' listed");
  EXPECT_EQ(log.log()[1], "parse 20480 NTFS 'Logical NTFS' Logical NTFS (mbr.img5: NTFS)");
}

TEST_F(RealPartitionStepTest, ADamagedTableIsReportedAndWhatItStillListsIsParsed) {
  // ebr-loop.img is mbr.img with a looping chain: the same partitions, read once.
  const fs::path image = TableImage("ebr-loop.img");
  // Used outside a scan, the step has no results, task or places. A parser returning false files
  // nothing, so only what was handed over and what was skipped are checked.
  RealPartitionStep step;
  step.diagnostics = &diagnostics;
  step.volumes = &listed;
  step.parseFileSystems = true;
  std::vector<uint64_t> parsed;
  step.parse = [&](PartInfo& part) {
    parsed.push_back(part.firstSector);
    return false;
  };
  DiskInfo device = DescribedImage(image);
  device.recoveryMode = RecoveryMode::DeepScan;
  EXPECT_EQ(RunRealPartitionStep(step, device).known, 6u);
  // The parsed starts are the same four as on mbr.img: each partition is parsed once despite the
  // loop.
  EXPECT_EQ(parsed, (std::vector<uint64_t>{2048, 20480, 38912, 57344}));
  ASSERT_EQ(diagnostics.skipped().size(), 1u);
  EXPECT_EQ(diagnostics.skipped()[0].reason, "links back to an extended boot record already read");
}

}  // namespace
}  // namespace vorsa
