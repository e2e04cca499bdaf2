// An image file of known bytes and a result set whose catalogues point into
// it, for the saving tests. Catalogues are of the rebuilt-folder kind, whose
// files lie in one run from their first sector, so no file-system reader is
// needed to read them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "catalogue/tree.h"
#include "foundation/texts.h"
#include "recovery/save.h"
#include "tests/support/job_recorder.h"
#include "tests/support/recording_channel.h"
#include "tests/support/temp_dir.h"

namespace vorsa::test {

struct FileRow {
  uint32_t parent;  // 5 for the root; otherwise the id a row before got (6 for the first)
  std::string name;
  NodeKind kind;
  uint64_t sector = 0;
  uint64_t size = 0;
  PackedTime modified = 0;
};

constexpr PackedTime kModified = EncodePackedTime(CivilTime{2019, 3, 7, 14, 30, 12});

class SavingTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kImageSectors = 8192;  // 4 MiB

  void SetUp() override {
    InstallTexts({{"FileLost", "Lost"}, {"Files", "files"}, {"FindFile", "Found by signature"},
                  {"OverwriteExist", " exists. Replace?"}, {"RecoverTotalInfo", "%u files recovered (%s)."},
                  {"RecoverEncountErr", "%u reads failed."}, {"SelRecoverFile", "Tick files first."},
                  {"RecoverTerminat", "Stopped."}, {"Recover", "recovering"}, {"Open", "opening"},
                  {"FatDelFileMustScanEnd", "Wait for the scan: %s"}, {"MustScanEndToHand", "Scan first: %s"},
                  {"SaveDirInRecoverPart", "On the device being recovered."}, {"SelSaveDir", "Choose a folder."},
                  {"SavePartSmall", "Too little space."}, {"OpenProgramRefused", "Programs are not opened."},
                  {"OpenFileFailed", "Cannot open."}, {"CloseTempFileToOpenNew", "Close files first."},
                  {"EmptyFile", "(empty)"}, {"ReadDataFailed", "(unreadable)"}});
    image = dir / "disk.img";
    imageBytes = RandomBytes(kImageSectors * 512, 7);
    WriteFile(image, imageBytes);
    target = dir / "out";
    results.ResetResults(false);
  }

  // Adds a catalogue of `rows` read from the image; returns its index.
  uint32_t AddCatalogue(const std::vector<FileRow>& rows, const std::string& label = "DATA",
                        uint32_t listState = 0) {
    PartInfo part;
    part.fsKind = FsKind::FatFragments;
    part.listState = listState;
    part.volumeLabel = label;
    part.openPath = image.string();
    CreateRootAndLostFolders(part);
    for (const FileRow& row : rows) {
      NodeValue node;
      node.parentId = row.parent;
      node.name = row.name;
      node.SetKind(row.kind);
      node.locationSector = row.sector;
      node.size = row.size;
      node.modified = row.modified;
      StoreNode(part, std::move(node), true);
    }
    LinkTree(part);
    const uint32_t index = results.count();
    EXPECT_TRUE(AddCatalogueToResults(std::move(part), results, nullptr, false));
    return index;
  }

  // Saves every checked file into `target` as a save job, answering its
  // questions with `answer`.
  SaveSummary SaveChecked(SaveJob& job, SaveEnvironment environment = {}) {
    job.targetFolder = target;
    if (!environment.saveDir) environment.saveDir = "Found";
    SaveRun run(results, job, SaveCommand::Checked, environment);
    saveEvents = JobRecorder();
    lastEnd = saveEvents.Follow(run.job(), answer).value_or(JobFinished{JobOutcome::Failed});
    run.Wait();
    lastProgress = run.saver().progress();
    return run.saver().summary();
  }

  void CheckAll() {
    for (uint32_t index = ResultSet::kFoundFilesIndex; index < results.count(); ++index)
      if (results.GetCheckState({index, kRootNodeId}) == CheckState::Unchecked)
        results.ToggleCheck({index, kRootNodeId}, nullptr);
  }

  std::vector<uint8_t> ImageBytes(uint64_t sector, uint64_t size) const {
    return {imageBytes.begin() + static_cast<ptrdiff_t>(sector * 512),
            imageBytes.begin() + static_cast<ptrdiff_t>(sector * 512 + size)};
  }

  // Where a catalogue's files go: the save folder, then its label.
  std::filesystem::path CatalogueFolder(uint32_t index) const {
    return target / "Found" / results.CatalogueLabel(index).value_or("?");
  }

  TempDir dir;
  std::filesystem::path image;
  std::vector<uint8_t> imageBytes;
  std::filesystem::path target;
  ResultSet results{false};
  RecordingChannel user;
  bool answer = false;  // to every question of a save
  JobRecorder saveEvents;  // of the last save
  JobFinished lastEnd;
  SavingStatus lastProgress;
};

// Every path below `folder`, relative, links not followed; "/" after folders.
inline std::vector<std::string> TreeBelow(const std::filesystem::path& folder) {
  std::vector<std::string> paths;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it)
    paths.push_back(it->path().lexically_relative(folder).string() + (it->is_directory() && !it->is_symlink() ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace vorsa::test
