// Saving found files into a folder: the three save commands of the results
// explorer (save the selection, save everything checked, open one file with
// its default program), the worker threads behind them, and what a save
// reports at its end.
//
// A save never writes outside its target folder (save_target.h), never onto
// the device being recovered (save_guard.h), never replaces a file it wrote
// itself, and stops with the file and the reason named when the target
// cannot take more; everything written before stays as it is.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <thread>

#include "catalogue/result_set.h"
#include "foundation/jobs.h"
#include "foundation/records.h"
#include "foundation/status_slot.h"
#include "foundation/texts.h"
#include "foundation/user_channel.h"
#include "recovery/file_data.h"
#include "recovery/save_target.h"

namespace vorsa {

enum class ExistsPolicy : uint32_t { Ask = 0, Overwrite = 1, Skip = 2 };
enum class ReadErrorPolicy : uint32_t { ClearFile = 0, KeepPartial = 1, ReadAll = 2 };

// What one save command saves, and how.
struct SaveJob {
  std::filesystem::path targetFolder;
  NodeRef node;  // what SaveCurrFileThread and QuickOpenFileThread save
  // Ask: the save pauses at the file and asks its job's front end
  // (QuestionAsked, OverwriteFile); no answer before a cancel keeps the file.
  ExistsPolicy exists = ExistsPolicy::Ask;
  ReadErrorPolicy readErrors = ReadErrorPolicy::ClearFile;
  bool dryRun = false;   // work out what would be written, write nothing
  bool digests = false;  // MD5 and SHA-256 of every file as it is written
};

// A packed local time as the seconds since 1970 a file system stores;
// nothing for a time that names no real moment.
std::optional<time_t> LocalTimeOf(PackedTime time);

const char* FileOutcomeName(FileOutcome outcome);

// What became of one file.
struct SavedFile {
  NodeRef ref;                       // the node in its catalogue
  std::string foundPath;             // below its catalogue's root, "/" between names
  std::filesystem::path savedPath;   // as written, below the save's folder
  uint64_t size = 0;
  PackedTime created = 0;
  PackedTime modified = 0;
  bool deleted = false;
  std::optional<FileDataLayout> layout;
  FileOutcome outcome = FileOutcome::Failed;
  std::string reason;                // why it is not Saved, or what is wrong with it
  uint64_t written = 0;
  uint32_t failedReads = 0;
  uint64_t zeroedSectors = 0;        // written as zeros: they could not be read
  // Bytes written as zeros that are not the file's own: unreadable sectors,
  // and data past the end of what was found.
  uint64_t gapBytes = 0;
  std::vector<FileBytes> gaps;  // where those zeros lie
  bool timesSet = false;
  std::string md5;
  std::string sha256;
};

class SaveObserver {
 public:
  virtual ~SaveObserver() = default;
  // Called on the save's thread for every file, in the order they are done.
  virtual void FileDone(const SavedFile& file) = 0;
};

struct SaveTotals {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

struct CatalogueTally {
  std::string label;
  uint64_t files = 0;  // saved
  uint64_t bytes = 0;
};

struct SaveSummary {
  static constexpr size_t kKeptProblems = 1000;

  uint64_t saved = 0;    // files written to their size, withGaps of them with zeros in gaps
  uint64_t withGaps = 0;
  uint64_t partial = 0;
  uint64_t emptied = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;
  uint64_t wouldWrite = 0;
  uint64_t notTried = 0;  // chosen files the save never came to (it stopped)
  uint64_t bytesWritten = 0;
  uint64_t filesWithZeros = 0;
  uint32_t failedReads = 0;
  uint32_t readsIssued = 0;  // every read of the save, the failed ones included
  uint64_t zeroedSectors = 0;
  uint64_t timesNotSet = 0;
  std::vector<CatalogueTally> catalogues;
  // Files (and folders) that are not Saved, with the reason; the first kKeptProblems.
  std::vector<std::pair<std::string, std::string>> problems;
  uint64_t problemCount = 0;
  bool stoppedByUser = false;
  std::string targetFailure;  // why the target could take no more; empty when it could
};

struct SaveEnvironment {
  SaveObserver* observer = nullptr;
  DeviceOpener openDevice;            // empty: open the path read-only
  std::string identity;               // for the save events (IdentityText)
  std::optional<std::string> saveDir; // the folder made in the target; unset: the edition's "SaveDir"
};

// "cannot write PATH: REASON; the save stopped there, ...": why a save
// stopped when its target took no more.
std::string TargetFailureText(const std::string& path, int error);

// The files of one save and how they went; its events (FileSaved for each
// file, SaveTargetFailed, the question before replacing a file) go to
// `control`, the save's job.
class FileSaver {
 public:
  FileSaver(ResultSet& results, const SaveJob& job, JobControl& control, SaveEnvironment environment = {});
  ~FileSaver();
  FileSaver(const FileSaver&) = delete;
  FileSaver& operator=(const FileSaver&) = delete;

  ResultSet& results() { return results_; }
  const SaveJob& job() const { return job_; }
  JobControl& control() { return control_; }
  const SaveSummary& summary() const { return summary_; }
  const SavingStatus& progress() const { return progress_; }
  // The folder saved paths are relative to, once prepared.
  const std::filesystem::path& saveFolder() const { return saveFolder_; }

  // Starts the progress record with these totals and posts it.
  void StartProgress(SaveTotals totals);

  // The folder the files go to: the target itself when its last name is the
  // edition's "SaveDir", else "SaveDir" made inside it. Nothing, with the
  // target failure set, when it cannot be made.
  std::optional<SaveFolder> PrepareSaveFolder();
  // The folder `name` in `parent` (only worked out in a dry run); when it
  // cannot be made, the reason is kept under `foundPath`, or the save stops
  // when the target failed.
  std::optional<SaveFolder> MakeFolder(const SaveFolder& parent, const std::string& name, const std::string& foundPath);
  // Saves `ref` into `folder`: a file as itself, a folder as a folder with
  // its visible content (checked content only with `checkedOnly`).
  void SaveNodeTree(const SaveFolder& folder, NodeRef ref, bool checkedOnly, const std::string& foundFolder = {});
  // Saves file `node` (shown by `ref`) into `folder` under `name`, a name
  // made by CleanNameComponent.
  void SaveOneFile(const SaveFolder& folder, std::string name, NodeRef ref, const FileNode& node,
                   const std::string& foundPath);
  // Counts a catalogue's files under its label in the summary.
  void BeginCatalogue(std::string label);

  // The user stopped the save or the target failed.
  bool Stopping() const;
  // The thread's end: notes whether the user stopped the save.
  void MarkEnded();
  // The save text of the events: identity, bytes and files of this save.
  std::string SaveText() const;
  // The path `ref` has below its catalogue's root.
  std::string FoundPath(NodeRef ref) const;

 private:
  struct Devices;
  void FileDone(SavedFile& file);
  void Problem(const std::string& path, const std::string& reason);
  void StopForTarget(const std::string& path, int error);
  // Copies a file's data into `out` under the job's read-error policy; false
  // when the file is not to be kept.
  bool CopyFileData(OutputFile& out, const FileDataLayout& layout, const std::string& openPath, SavedFile& file);
  std::string FreeName(const SaveFolder& folder, const std::string& name, bool keepExtension);
  std::string Display(const SaveFolder& folder, const std::string& name) const;

  ResultSet& results_;
  const SaveJob job_;
  JobControl& control_;
  SaveEnvironment env_;
  SaveSummary summary_;
  // Every read of this save, whatever else reads the same devices.
  std::shared_ptr<ReadCounters> reads_ = std::make_shared<ReadCounters>();
  SavingStatus progress_;
  WrittenFiles written_;
  std::unordered_set<std::string> planned_;  // dry run: paths named so far
  std::unique_ptr<Devices> devices_;
  std::filesystem::path saveFolder_;  // where relative saved paths start
};

// The visible files below `ref` (itself for a file) and their bytes; with
// `checkedOnly` only checked ones, through checked or partly checked folders.
SaveTotals CountSaveFiles(const ResultSet& results, NodeRef ref, bool checkedOnly);

// What the save commands' threads do; each counts itself among the live
// threads. They run on the thread of a SaveRun.
void SaveCurrFileThread(FileSaver& saver);
void SaveAllToDirThread(FileSaver& saver);
void QuickOpenFileThread(FileSaver& saver);

enum class SaveCommand : uint8_t {
  Selection,  // SaveCurrFileThread: the node job.node and what is below it
  Checked,    // SaveAllToDirThread: every checked file
  QuickOpen,  // QuickOpenFileThread: one file, to open it
};

// One save command run as a job on a thread of its own. The job ends
// Completed, Stopped (by the user; a quick open that saved nothing) or
// Failed (the target took no more: TargetFailed, its text in `detail`; or
// memory ran out).
class SaveRun {
 public:
  SaveRun(ResultSet& results, const SaveJob& job, SaveCommand command, SaveEnvironment environment = {},
          FrontEnd* frontEnd = nullptr);
  // Cancels the save and waits for its thread.
  ~SaveRun();
  SaveRun(const SaveRun&) = delete;
  SaveRun& operator=(const SaveRun&) = delete;

  JobHandle job() const { return JobHandle(control_); }
  // Waits for the save's thread to end.
  void Wait();
  // Read once the job has ended.
  const FileSaver& saver() const { return saver_; }

 private:
  std::shared_ptr<JobControl> control_;
  FileSaver saver_;
  std::thread thread_;
};

// Checks what a recovery of everything found saves: every visible file, or
// with `deletedOnly` those the file systems mark deleted (carved files carry
// no such mark). Returns the files and bytes then checked.
SaveTotals CheckFilesToRecover(ResultSet& results, bool deletedOnly);

// The catalogues (from entry 3) whose root is checked or partly checked.
std::vector<uint32_t> CheckedCatalogues(const ResultSet& results);

// Whether saving (`action`: the language key Recover or Open) may go on
// while a scan runs: never for a deleted-files catalogue of FAT32
// ("FatDelFileMustScanEnd"), and not at all when the edition says
// "MustScanEnd". The refusal is shown on `user`.
bool CheckScanEndRule(const ResultSet& results, std::span<const uint32_t> catalogues, bool scanRunning,
                      TextKey action, UserChannel& user);

// Process-wide save statistics.
struct SaveStatistics {
  uint64_t lastFiles = 0;
  uint64_t lastBytes = 0;
  uint64_t totalFiles = 0;
  uint64_t totalBytes = 0;
  std::filesystem::path lastFolder;
};
SaveStatistics SaveStats();
void RecordSave(uint64_t files, uint64_t bytes);
void RememberSaveFolder(const std::filesystem::path& folder);

// "OWNER-VERSION-DETAIL" in upper case: the program's detail text, replaced
// by Base.dat's "Detail" (1 to 4 characters) when the program's is a single
// character.
std::string IdentityText(std::string_view owner, std::string_view version, std::string_view detail,
                         std::string_view baseDetail);
// The identity of this program from its configuration and `detail`.
std::string IdentityText(std::string_view detail = "0");
std::string SaveText(const SavingStatus& status, std::string_view identity);

// The end of a save for the user: failed reads (and a hint to check the
// connection of a removable device), then the number and size of the files
// this save wrote.
void ShowSaveSummary(UserChannel& user, const SaveSummary& summary, bool removable);

// What the save commands need from the results window.
class SaveCommandUi {
 public:
  virtual ~SaveCommandUi() = default;
  virtual UserChannel& user() = 0;
  // The save options dialog for `totals`: folder and policies; nothing when cancelled.
  struct Choice {
    std::filesystem::path folder;
    // Ask: the save pauses at the file and asks its job's front end
  // (QuestionAsked, OverwriteFile); no answer before a cancel keeps the file.
  ExistsPolicy exists = ExistsPolicy::Ask;
    ReadErrorPolicy readErrors = ReadErrorPolicy::ClearFile;
  };
  virtual std::optional<Choice> AskSaveChoice(SaveTotals totals) = 0;
  // Where the save's events wake the window's thread; may be null.
  virtual FrontEnd* frontEnd() { return nullptr; }
  // The progress window: shows the save's progress (its saving record) and
  // lets the user stop `job`; returns once the job has ended.
  virtual void WaitWithProgress(const JobHandle& job) = 0;
};

// What the commands know about the scan.
struct SaveContext {
  DiskInfo device;           // the device being recovered
  bool scanRunning = false;  // running or paused
  SaveEnvironment environment;
  std::function<void(bool hold)> holdScanClock;  // the scan's elapsed time stands still while a save runs
};

// Runs `run`'s save behind the progress window and waits for it; its end.
JobFinished RunBehindProgress(SaveRun& run, SaveCommandUi& ui);

bool SaveSelection(ResultSet& results, NodeRef ref, SaveCommandUi& ui, const SaveContext& context);
bool SaveChecked(ResultSet& results, SaveCommandUi& ui, const SaveContext& context);

}  // namespace vorsa
