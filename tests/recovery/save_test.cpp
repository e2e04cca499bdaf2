// Saving found files into a folder, as the save threads do it.
#include "recovery/save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "recovery/save_guard.h"
#include "tests/recovery/saving_fixture.h"
#include "tests/support/fake_sources.h"
#include "tests/support/fixtures.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::FileRow;
using test::kModified;

class SaveTest : public test::SavingTest {};

// EXPECT rather than ASSERT, so a missing file is reported with its path and the caller still gets
// a value.
time_t ModifiedOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

TEST_F(SaveTest, WritesCheckedCataloguesUnderTheSaveFolderWithTheirFoundPathsAndTimes) {
  // Rows are numbered from 6: docs is 6, and report.txt and old.txt lie inside it. Four files are
  // saved: 5000 bytes, 1 byte, 0 bytes and 3 MiB + 17 bytes.
  const uint32_t index = AddCatalogue({
      {5, "docs", NodeKind::Folder},
      {6, "report.txt", NodeKind::File, 100, 5000, kModified},
      {6, "old.txt", NodeKind::DeletedFile, 300, 1},
      {5, "empty.bin", NodeKind::File, 0, 0, kModified},
      {5, "big.bin", NodeKind::File, 1000, 3 * 1024 * 1024 + 17},
  });
  CheckAll();
  SaveJob job;
  // The fixture's SaveChecked fills lastEnd, lastProgress and saveEvents as the job runs.
  const SaveSummary summary = SaveChecked(job);
  EXPECT_EQ(lastEnd.outcome, JobOutcome::Completed);
  EXPECT_EQ(summary.saved, 4u);
  // One outcome event per file.
  std::vector<std::string> outcomes;
  for (const FileSaved& file : saveEvents.All<FileSaved>())
    outcomes.push_back(file.foundPath + " " + FileOutcomeName(file.outcome));
  // Sorted, so that the check does not depend on the order in which the files finish.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"big.bin saved", "docs/old.txt saved", "docs/report.txt saved",
                                                "empty.bin saved"}));
  EXPECT_EQ(summary.problemCount, 0u);

  const fs::path folder = CatalogueFolder(index);
  // The catalogue's folder under "Found" carries the count of files saved, 4, in its name.
  EXPECT_EQ(test::TreeBelow(target / "Found"),
            (std::vector<std::string>{"01 DATA  (4 files)/", "01 DATA  (4 files)/big.bin", "01 DATA  (4 files)/docs/",
                                      "01 DATA  (4 files)/docs/old.txt", "01 DATA  (4 files)/docs/report.txt",
                                      "01 DATA  (4 files)/empty.bin"}));
  EXPECT_EQ(test::ReadFile(folder / "docs/report.txt"), ImageBytes(100, 5000));
  EXPECT_EQ(test::ReadFile(folder / "big.bin"), ImageBytes(1000, 3 * 1024 * 1024 + 17));
  EXPECT_EQ(fs::file_size(folder / "empty.bin"), 0u);
  // Modification times come back whenever they are known, empty files too.
  EXPECT_EQ(ModifiedOf(folder / "docs/report.txt"), *LocalTimeOf(kModified));
  EXPECT_EQ(ModifiedOf(folder / "empty.bin"), *LocalTimeOf(kModified));
  EXPECT_EQ(summary.catalogues.size(), 1u);
  EXPECT_EQ(summary.catalogues[0].files, 4u);
  EXPECT_EQ(lastProgress.totalFiles, 4u);
  EXPECT_EQ(lastProgress.savedFiles, 4u);
  EXPECT_EQ(lastProgress.bytesWritten, lastProgress.totalBytes);
  // No saved file carries the owner's execute bit.
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::none) << entry.path();
  }

  // A target already named like the save folder is used as it is.
  SaveJob again;
  // The files from the first save are still there, so Overwrite lets the second save write them
  // again.
  again.exists = ExistsPolicy::Overwrite;
  target = target / "Found";
  EXPECT_EQ(SaveChecked(again).saved, 4u);
  EXPECT_FALSE(fs::exists(target / "Found"));
}

TEST_F(SaveTest, OnlyCheckedFilesOfAPartlyCheckedFolderAreWritten) {
  AddCatalogue({{5, "docs", NodeKind::Folder},
                {6, "keep.txt", NodeKind::File, 100, 10},
                {6, "leave.txt", NodeKind::File, 101, 10}});
  // Ticking keep.txt (id 7) alone leaves docs (id 6) partly checked.
  ASSERT_TRUE(results.ToggleCheck({4, 7}, nullptr));
  EXPECT_EQ(results.GetCheckState({4, 6}), CheckState::PartlyChecked);
  SaveJob job;
  EXPECT_EQ(SaveChecked(job).saved, 1u);
  EXPECT_TRUE(fs::exists(CatalogueFolder(4) / "docs/keep.txt"));
  EXPECT_FALSE(fs::exists(CatalogueFolder(4) / "docs/leave.txt"));
}

TEST_F(SaveTest, RecoveringEverythingChecksWhatTheChoiceAsks) {
  // An unsplit catalogue, the two halves of a split one, and a carved file.
  AddCatalogue({{5, "live.txt", NodeKind::File, 100, 10}, {5, "gone.jpg", NodeKind::DeletedFile, 101, 20}});
  AddCatalogue({{5, "kept.jpg", NodeKind::File, 102, 30}}, "DATA", 1);
  AddCatalogue({{5, "lost.txt", NodeKind::DeletedFile, 103, 40}}, "DATA", 2);
  results.EditFoundFiles([&](PartInfo& found) {
    NodeValue carved;
    carved.parentId = kRootNodeId;
    carved.name = "carved.jpg";
    carved.SetKind(NodeKind::File);
    carved.size = 50;
    StoreNode(found, carved, true);
  });
  // A partly checked root is toggled twice and a fully checked one once. This is meant to untick
  // every catalogue before the next choice.
  auto uncheckAll = [&] {
    for (uint32_t index : CheckedCatalogues(results)) {
      if (results.GetCheckState({index, kRootNodeId}) == CheckState::PartlyChecked)
        results.ToggleCheck({index, kRootNodeId}, nullptr);
      results.ToggleCheck({index, kRootNodeId}, nullptr);
    }
  };

  SaveTotals totals = CheckFilesToRecover(results, false);
  EXPECT_EQ(totals.files, 5u);
  // The five sizes add up as 10 + 20 + 30 + 40 + 50 = 150 bytes.
  EXPECT_EQ(totals.bytes, 150u);
  uncheckAll();
  totals = CheckFilesToRecover(results, true);
  EXPECT_EQ(totals.files, 2u) << "the deleted file of the unsplit catalogue and the deleted half; no carved file";
  // The deleted choice takes gone.jpg (20) and lost.txt (40), so 60 bytes.
  EXPECT_EQ(totals.bytes, 60u);
  uncheckAll();
  SearchFilter filter;
  filter.keywords = "*.jpg";
  results.SetSearchFilter(filter);
  results.SetViewCode(kViewSearchResult);
  ASSERT_TRUE(results.ApplySearch());
  totals = CheckFilesToRecover(results, false);
  EXPECT_EQ(totals.files, 3u) << "only the matching files";
  // The "*.jpg" search takes gone.jpg (20), kept.jpg (30) and carved.jpg (50), so 100 bytes.
  EXPECT_EQ(totals.bytes, 100u);
}

TEST_F(SaveTest, HostileNamesStayInsideTheTarget) {
  // A file outside the target that a link inside it points at.
  const fs::path outside = dir / "outside.txt";
  test::WriteFile(outside, {'k', 'e', 'e', 'p'});
  const std::string longName = std::string(300, 'n') + ".txt";
  // Ids run from 6 in the order given, so the ".." folder is 6 and linkdir is 19, the parent of
  // inner.txt. Every file is 100 bytes long and starts at its own sector.
  const uint32_t index = AddCatalogue({
      {5, "..", NodeKind::Folder},
      {6, "..", NodeKind::File, 10, 100},
      {5, ".", NodeKind::File, 11, 100},
      {5, "a/b", NodeKind::File, 12, 100},
      {5, "../../escape.txt", NodeKind::File, 13, 100},
      {5, std::string("nul\0.txt", 8), NodeKind::File, 14, 100},
      {5, "bell\a\x1B[2J.txt", NodeKind::File, 15, 100},
      {5, longName, NodeKind::File, 16, 100},
      {5, "Photo.JPG", NodeKind::File, 17, 100},
      {5, "photo.jpg", NodeKind::File, 18, 100},
      {5, "same.txt", NodeKind::File, 19, 100},
      {5, "same.txt", NodeKind::DeletedFile, 20, 100},
      {5, "link.txt", NodeKind::File, 21, 100},
      {5, "linkdir", NodeKind::Folder},
      {19, "inner.txt", NodeKind::File, 22, 100},
  });
  CheckAll();
  // Links already in the target, where found names will land.
  const fs::path folder = CatalogueFolder(index);
  // The links are made where link.txt and linkdir would land, before the save runs.
  fs::create_directories(folder);
  fs::create_symlink(outside, folder / "link.txt");
  fs::create_symlink(dir.path(), folder / "linkdir");

  SaveJob job;
  job.exists = ExistsPolicy::Overwrite;
  const SaveSummary summary = SaveChecked(job);
  // Thirteen files are saved, and none of them goes missing.
  EXPECT_EQ(summary.saved, 13u) << "every file, none lost";
  EXPECT_EQ(test::ReadFile(outside), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << "the link was not followed";
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  EXPECT_EQ(fs::read_symlink(folder / "linkdir"), dir.path());
  EXPECT_FALSE(fs::exists(dir / "inner.txt"));
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_FALSE(fs::exists(target.parent_path() / "escape.txt"));

  const std::vector<std::string> tree = test::TreeBelow(folder);
  // Both links are left in place. The found link.txt is saved as "link (2).txt" and the found
  // folder as "linkdir (2)". The 304-byte name is cut to 251 'n' plus ".txt", 255 bytes in all.
  // Photo.JPG and photo.jpg each keep their own names, and the deleted same.txt becomes "same
  // (2).txt".
  std::vector<std::string> expected = {
      "_.", "_../", "_../_..", "..%2F..%2Fescape.txt", "Photo.JPG", "a%2Fb", "bell%07%1B[2J.txt", "link (2).txt",
      "link.txt", "linkdir", "linkdir (2)/", "linkdir (2)/inner.txt", std::string(251, 'n') + ".txt",
      "nul%00.txt", "photo.jpg", "same (2).txt", "same.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(test::ReadFile(folder / "same.txt"), ImageBytes(19, 100));
  EXPECT_EQ(test::ReadFile(folder / "same (2).txt"), ImageBytes(20, 100)) << "a repeat never replaces the first";
}

TEST_F(SaveTest, ExistingFilesFollowThePolicy) {
  AddCatalogue({{5, "a.txt", NodeKind::File, 100, 10}, {5, "b.txt", NodeKind::File, 200, 10}});
  CheckAll();
  const fs::path folder = CatalogueFolder(4);
  struct Case {
    ExistsPolicy policy;
    bool answer;
    bool replaced;
  };
  // Skip keeps the old file without asking. Ask follows the answer it gets, and Overwrite replaces
  // the file without asking.
  for (const Case& c : {Case{ExistsPolicy::Skip, true, false}, Case{ExistsPolicy::Ask, false, false},
                        Case{ExistsPolicy::Ask, true, true}, Case{ExistsPolicy::Overwrite, false, true}}) {
    // Each case starts from a fresh target that holds only the old a.txt.
    fs::remove_all(target);
    fs::create_directories(folder);
    test::WriteFile(folder / "a.txt", {'o', 'l', 'd'});
    // answer is what the fixture's user gives back when a question is asked.
    answer = c.answer;
    SaveJob job;
    job.exists = c.policy;
    const SaveSummary summary = SaveChecked(job);
    EXPECT_EQ(saveEvents.Count<QuestionAsked>(), c.policy == ExistsPolicy::Ask ? 1u : 0u);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    EXPECT_EQ(test::ReadFile(folder / "a.txt"), c.replaced ? ImageBytes(100, 10) : old) << static_cast<int>(c.policy);
    EXPECT_EQ(summary.skipped, c.replaced ? 0u : 1u);
    EXPECT_EQ(test::ReadFile(folder / "b.txt"), ImageBytes(200, 10)) << "the save goes on";
    // Under none of the policies does an existing file give rise to a numbered copy.
    EXPECT_FALSE(fs::exists(folder / "a (2).txt"));
  }
}

// A device whose sector n holds PatternByte(n), failing the chosen sectors.
class FailingDeviceTest : public test::SavingTest {
 protected:
  // Each save starts from an empty target and overwrites. Its device is opened from the shared
  // PatternSource, so the sectors failed in the test apply.
  SaveSummary Save(ReadErrorPolicy policy) {
    fs::remove_all(target);
    SaveJob job;
    job.readErrors = policy;
    job.exists = ExistsPolicy::Overwrite;
    SaveEnvironment environment;
    environment.openDevice = [this](const std::string&, std::string*) {
      return std::optional(OpenSource(source, "failing", kImageSectors * 4 - 1));
    };
    return SaveChecked(job, environment);
  }
  // Byte i of the result is PatternByte(sector + i / 512), the bytes that a run of sectors
  // starting at sector holds.
  std::vector<uint8_t> Pattern(uint64_t sector, uint64_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = test::PatternByte(sector + i / 512);
    return bytes;
  }
  std::shared_ptr<test::PatternSource> source = std::make_shared<test::PatternSource>(kImageSectors * 4);
};

TEST_F(FailingDeviceTest, EachReadErrorPolicyBehavesAsStated) {
  // Three transfers; two unreadable sectors in the second.
  const uint64_t size = 3 * FileDataReader::kTransferBytes;
  AddCatalogue({{5, "video.mov", NodeKind::File, 64, size}, {5, "after.txt", NodeKind::File, 30000, 700}});
  CheckAll();
  const uint64_t bad1 = 64 + FileDataReader::kTransferSectors + 3;
  const uint64_t bad2 = bad1 + 4000;
  source->FailSectors(bad1, 1);
  source->FailSectors(bad2, 1);
  const fs::path video = CatalogueFolder(4) / "video.mov";
  const fs::path after = CatalogueFolder(4) / "after.txt";

  SaveSummary summary = Save(ReadErrorPolicy::ClearFile);
  // ClearFile leaves a file of zero bytes behind in place of the failed one.
  EXPECT_EQ(fs::file_size(video), 0u) << "an empty file stays";
  EXPECT_EQ(summary.emptied, 1u);
  EXPECT_EQ(test::ReadFile(after), Pattern(30000, 700)) << "the save goes on";

  summary = Save(ReadErrorPolicy::KeepPartial);
  // KeepPartial stops at bad1 and keeps (bad1 - 64) * 512 bytes, that is kTransferSectors + 3
  // whole sectors.
  EXPECT_EQ(test::ReadFile(video), Pattern(64, (bad1 - 64) * 512)) << "every byte before the first bad sector is kept";
  EXPECT_EQ(summary.partial, 1u);

  summary = Save(ReadErrorPolicy::ReadAll);
  std::vector<uint8_t> expected = Pattern(64, size);
  // ReadAll expects each bad sector to be replaced by 512 zero bytes at its place in the file,
  // with every other byte read as it is.
  for (uint64_t bad : {bad1, bad2}) std::fill_n(expected.begin() + static_cast<ptrdiff_t>((bad - 64) * 512), 512, 0);
  EXPECT_TRUE(test::ReadFile(video) == expected) << "only the unreadable sectors are zeros";
  EXPECT_EQ(summary.saved, 2u);
  EXPECT_EQ(summary.zeroedSectors, 2u);
  EXPECT_EQ(summary.failedReads, 1u);
  EXPECT_EQ(summary.filesWithZeros, 1u);
  ASSERT_EQ(summary.problems.size(), 1u);
  // The one problem the save reports names the count of sectors that could not be read.
  EXPECT_NE(summary.problems[0].second.find("2 unreadable sectors"), std::string::npos) << summary.problems[0].second;
}

TEST_F(SaveTest, ADryRunNamesWhatWouldBeWrittenAndWritesNothing) {
  // Ids: the two x.txt files are 6 and 7, sub is 8, and y.txt lies in sub.
  AddCatalogue({{5, "x.txt", NodeKind::File, 100, 10}, {5, "x.txt", NodeKind::DeletedFile, 101, 10},
                {5, "sub", NodeKind::Folder}, {8, "y.txt", NodeKind::File, 102, 10}});
  CheckAll();
  struct Names final : SaveObserver {
    std::vector<std::string> paths;
    void FileDone(const SavedFile& file) override { paths.push_back(file.savedPath.string()); }
  } names;
  SaveJob job;
  job.dryRun = true;
  SaveEnvironment environment;
  environment.observer = &names;
  const SaveSummary summary = SaveChecked(job, environment);
  EXPECT_EQ(summary.wouldWrite, 3u);
  const std::string label = results.CatalogueLabel(4).value();
  // The paths are relative and start with the catalogue's label. The repeated name gets numbered
  // in the dry run just as it would in a real save.
  EXPECT_EQ(names.paths, (std::vector<std::string>{label + "/x.txt", label + "/x (2).txt", label + "/sub/y.txt"}));
  // The dry run does not even create the target folder.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SaveTest, ScanEndRuleRefusesDeletedFat32FilesWhileTheScanRuns) {
  PartInfo part;
  part.fsKind = FsKind::Fat32;
  part.listState = 2;
  part.openPath = image.string();
  // A FAT32 catalogue with list state 2 and one deleted file.
  CreateRootAndLostFolders(part);
  NodeValue file;
  file.parentId = kRootNodeId;
  file.name = "gone.txt";
  file.SetKind(NodeKind::DeletedFile);
  StoreNode(part, file, true);
  ASSERT_TRUE(AddCatalogueToResults(std::move(part), results, nullptr, false));
  const uint32_t catalogues[] = {4};
  // With the scan still running, the rule refuses and tells the user to wait. Once the scan has
  // ended, it allows the save.
  EXPECT_FALSE(CheckScanEndRule(results, catalogues, true, TextKey{"Recover"}, user));
  EXPECT_EQ(user.log().back(), "message Wait for the scan: recovering");
  EXPECT_TRUE(CheckScanEndRule(results, catalogues, false, TextKey{"Recover"}, user));
}

// A small file system mounted for a test; needs root.
class SmallMount {
 public:
  // Mounts only when the process runs as root and the mount command succeeds. Otherwise mounted_
  // stays false and the test skips.
  SmallMount(const fs::path& where, const std::string& options) : where_(where) {
    fs::create_directories(where);
    std::string output;
    mounted_ = ::geteuid() == 0 &&
               test::RunCommand("mount -t tmpfs -o " + options + " vorsa-test '" + where.string() + "'", &output) == 0;
  }
  // Unmounts only what this object mounted.
  ~SmallMount() {
    if (mounted_) test::RunCommand("umount '" + where_.string() + "'");
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(SaveTest, AFullOrReadOnlyTargetStopsTheSaveAndKeepsWhatWasWritten) {
  // Four files of 300 KiB each go into a 700 KiB tmpfs. Two of them fit in 600 KiB, and the third
  // runs out of room.
  AddCatalogue({{5, "one.bin", NodeKind::File, 0, 300 * 1024},
                {5, "two.bin", NodeKind::File, 1000, 300 * 1024},
                {5, "three.bin", NodeKind::File, 2000, 300 * 1024},
                {5, "four.bin", NodeKind::File, 3000, 300 * 1024}});
  CheckAll();
  {
    SmallMount full(target, "size=700k");
    if (!full.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    SaveJob job;
    const SaveSummary summary = SaveChecked(job);
    EXPECT_EQ(lastEnd.outcome, JobOutcome::Failed) << "the save did not run to its end";
    EXPECT_EQ(lastEnd.failure, JobFailure::TargetFailed);
    // The job's failure detail is the same text that the summary keeps.
    EXPECT_EQ(lastEnd.detail, summary.targetFailure);
    EXPECT_EQ(summary.saved, 2u);
    EXPECT_NE(summary.targetFailure.find("three.bin: No space left on device"), std::string::npos)
        << summary.targetFailure;
    const auto told = saveEvents.All<SaveTargetFailed>();
    ASSERT_EQ(told.size(), 1u) << "the user is told at once";
    // TargetFailureText builds, from the event's path and error, the same text that the summary
    // holds.
    EXPECT_EQ(TargetFailureText(told[0].path, told[0].error), summary.targetFailure);
    const fs::path folder = CatalogueFolder(4);
    EXPECT_EQ(test::ReadFile(folder / "one.bin"), ImageBytes(0, 300 * 1024));
    EXPECT_EQ(test::ReadFile(folder / "two.bin"), ImageBytes(1000, 300 * 1024));
    // The third file, which was cut short, is removed.
    EXPECT_FALSE(fs::exists(folder / "three.bin")) << "no incomplete file is left behind";
    EXPECT_FALSE(fs::exists(folder / "four.bin"));
  }
  // The full mount is gone at the end of the block above, so this read-only one takes the same
  // path.
  SmallMount readOnly(target, "ro,size=1m");
  SaveJob job;
  const SaveSummary summary = SaveChecked(job);
  EXPECT_EQ(summary.saved, 0u);
  EXPECT_NE(summary.targetFailure.find("Read-only file system"), std::string::npos) << summary.targetFailure;
}

TEST_F(SaveTest, TheDeviceBeingRecoveredIsNoTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
  // An image with a file system, attached and mounted the way a user would.
  const fs::path volume = dir / "volume.img";
  const fs::path mount = dir / "mnt";
  fs::create_directories(mount);
  std::string loop;
  if (test::RunCommand("truncate -s 8M '" + volume.string() + "' && mkfs.ext2 -q -F '" + volume.string() +
                           "' && losetup -f --show '" + volume.string() + "'",
                       &loop) != 0)
    GTEST_SKIP() << "no loop device: " << loop;
  // Drops the newline that losetup prints after the device name.
  loop.erase(loop.find_last_not_of("\n") + 1);
  ASSERT_EQ(test::RunCommand("mount " + loop + " '" + mount.string() + "'"), 0);

  DiskInfo disk;
  disk.deviceKind = DeviceKind::Disk;
  disk.openPath = loop;
  DiskInfo imageDevice;
  imageDevice.deviceKind = DeviceKind::Image;
  imageDevice.openPath = volume.string();
  // The results are kept in variables and checked only after the file system is unmounted and the
  // loop device detached.
  const bool diskRefused = SavesOntoScannedDevice(mount / "out", disk);
  const bool imageRefused = SavesOntoScannedDevice(mount / "out", imageDevice);
  const bool besideAllowed = !SavesOntoScannedDevice(dir / "beside", imageDevice);
  // A folder that does not exist yet on the mounted device is still reported as lying on the
  // device being recovered.
  const auto problem = SaveFolderProblem(mount / "new/folder", disk, 0);
  test::RunCommand("umount '" + mount.string() + "'; losetup -d " + loop);

  EXPECT_TRUE(diskRefused) << "a folder on the scanned disk";
  EXPECT_TRUE(imageRefused) << "a folder on a file system mounted from the scanned image";
  EXPECT_TRUE(besideAllowed) << "writing beside an image cannot change it";
  EXPECT_EQ(problem, "On the device being recovered.");
}

TEST(SaveText, NamesTheIdentityBytesAndFiles) {
  SavingStatus status;
  status.bytesWritten = 3 * 1024 * 1024;
  status.totalBytes = 10 * 1024 * 1024;
  status.savedFiles = 3;
  status.totalFiles = 12;
  // 3 MiB shows as "3.00(MB)" and 10 MiB as "10.00(MB)", followed by the saved and total file
  // counts.
  EXPECT_EQ(SaveText(status, "ACME-HOME-7"), "ACME-HOME-7 copy data: 3.00(MB) / 10.00(MB)     File num: 3 / 12");
  // The parts are uppercased. The last part is used when it has at most four characters; otherwise
  // the third part takes its place.
  EXPECT_EQ(IdentityText("acme", "home", "0", "ab"), "ACME-HOME-AB");
  EXPECT_EQ(IdentityText("acme", "home", "0", "abcde"), "ACME-HOME-0") << "a detail of more than 4 characters";
  EXPECT_EQ(IdentityText("acme", "home", "x7", "ab"), "ACME-HOME-X7");
}

}  // namespace
}  // namespace vorsa
