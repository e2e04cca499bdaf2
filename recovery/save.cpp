/*
 * Copies found files out of the result set into a folder on the target, rebuilding their folder
 * tree, and keeps process-wide tallies of the saves made. A FileSaver walks the nodes with
 * WalkTree, makes a folder for each folder node and copies each file's data through a per-device
 * reader into a SavingSink, which writes, digests and counts the bytes. FileDone turns every
 * file's outcome into the summary, the problem list, the progress status and a FileSaved event.
 * Each of the three save commands runs on the thread a SaveRun starts, and SaveEnd judges how it
 * ended. SaveSelection and SaveChecked are the entry points: they check whether a running scan
 * must end first, count the files, ask the user for a folder, then run the job behind the progress
 * window and show its summary.
 */
#include "recovery/save.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "catalogue/tree.h"
#include "foundation/config.h"
#include "foundation/events.h"
#include "foundation/live_threads.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"
#include "foundation/utf16.h"
#include "recovery/file_digest.h"
#include "recovery/save_guard.h"
#include "recovery/save_names.h"

namespace vorsa {
namespace {

// Event ids passed to ReportEvent, one for the end of a save and one for the read errors met
// during it.
constexpr uint32_t kEventSaveEnd = 3;
constexpr uint32_t kEventSaveReadErrors = 24;
// The current file's name shown in the progress status is cut to this many UTF-16 units.
constexpr size_t kNameUnits = 259;
// Folder trees deeper than this are not recreated: real ones are far
// shallower, and every level holds a descriptor open while it is written.
constexpr uint32_t kMaxFolderDepth = 256;

std::string ErrorText(int error) { return std::strerror(error); }

// One entry of WalkTree's explicit stack; a folder's children pop before its leave marker, which
// is what makes `leave` run after that folder's content.
struct WalkItem {
  NodeRef ref;
  // One string is shared by every child of a folder, so a wide folder does not copy its path once
  // per child.
  std::shared_ptr<const std::string> folderPath;  // found path of the folder holding it
  uint32_t depth = 0;
  bool leave = false;  // marks the end of a folder's content
};

// Walks `start` and the visible nodes below it in child order, each folder
// before its content, visiting each node once whatever cycles a damaged
// tree holds. `folder` returns false to leave a folder's content out;
// `leave` is called after the content of each folder entered.
template <typename Stop, typename File, typename Folder, typename Leave>
void WalkTree(const ResultSet& results, NodeRef start, const std::string& startFolder, bool checkedOnly, Stop stop,
              File file, Folder folder, Leave leave) {
  // The walk starts at depth 0 with the caller's folder path, which is empty when the start node
  // sits at the top.
  std::vector<WalkItem> stack{{start, std::make_shared<const std::string>(startFolder), 0, false}};
  // Keys pack the catalogue index into the high 32 bits and the node id into the low ones, so
  // catalogue 2 node 5 becomes 0x0000000200000005.
  std::unordered_set<uint64_t> seen;
  // `stop` is checked before each item; once it is true, the remaining items are dropped and the
  // folders still open get no `leave` call.
  while (!stack.empty() && !stop()) {
    const WalkItem item = std::move(stack.back());
    stack.pop_back();
    if (item.leave) {
      leave();
      continue;
    }
    // A node reached a second time, through a cycle or a duplicate child entry, is passed over, so
    // no node's callback runs twice.
    if (!seen.insert(uint64_t{item.ref.catalogue} << 32 | item.ref.nodeId).second) continue;
    const std::optional<NodeValue> node = results.ResolveNode(item.ref);
    // A node that cannot be resolved, or an unchecked one when only checked nodes are wanted, is
    // skipped together with everything below it.
    if (!node || (checkedOnly && CheckStateOf(*node) == CheckState::Unchecked)) continue;
    const std::string name = ShownName(*node);
    // A top-level node's path is its bare name: a folder path "" and name "a.txt" give "a.txt",
    // while a folder path "docs" gives "docs/a.txt".
    const std::string path = item.folderPath->empty() ? name : *item.folderPath + "/" + name;
    if (node->IsFile()) {
      file(item.ref, *node, path);
      continue;
    }
    // When `folder` refuses, no leave marker is pushed, so each `leave` call matches exactly one
    // folder that was accepted.
    if (!folder(item.ref, *node, path, item.depth)) continue;
    // The marker goes on the stack before the children, so it comes off only after all of them
    // (and everything below them) are done.
    stack.push_back({item.ref, nullptr, item.depth, true});
    const std::vector<uint32_t> children = results.ListVisibleChildren(item.ref, false);
    const auto shared = std::make_shared<const std::string>(path);
    // Children are pushed in reverse, so the first child comes off the stack first and the walk
    // keeps child order.
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      stack.push_back({NodeRef{item.ref.catalogue, *child}, shared, item.depth + 1, false});
  }
}

// Bytes on their way into a saved file: written, digested and counted.
class SavingSink final : public DataSink {
 public:
  // Neither the file, the digests nor the status is owned; they must outlive the sink, which lives
  // only for one CopyFileData call.
  SavingSink(OutputFile& out, FileDigests* digests, SavingStatus& progress)
      : out_(out), digests_(digests), progress_(progress) {}

  bool Take(std::span<const uint8_t> bytes) override {
    // When a write fails, nothing further happens for that chunk: the digests and counts cover
    // only bytes that reached the file.
    if (!out_.Write(bytes)) return false;
    if (digests_) digests_->Update(bytes);
    progress_.bytesWritten += bytes.size();
    progress_.currentWritten += bytes.size();
    // A status is posted after every chunk, so the progress bar moves within a large file as well
    // as between files.
    Status().PostStatus(progress_);
    return true;
  }

 private:
  OutputFile& out_;
  FileDigests* digests_;
  SavingStatus& progress_;
};

// The lock and the statistics are function-local statics, made on first use; every reader and
// writer of the statistics takes this lock, because saves run on their own threads.
std::mutex& StatisticsLock() {
  static std::mutex lock;
  return lock;
}
SaveStatistics& Statistics() {
  static SaveStatistics statistics;
  return statistics;
}

// Ends a save thread: the statistics and the end event.
void EndSaveThread(FileSaver& saver, const char* name) {
  // MarkEnded must run first, because it fills stoppedByUser and notTried, which the summary read
  // next reports.
  saver.MarkEnded();
  const SaveSummary& summary = saver.summary();
  const uint64_t files = summary.saved + summary.partial;
  // Only saved and partial files count as written, and a save that wrote none leaves the last-save
  // figures as they were.
  if (files > 0) RecordSave(files, summary.bytesWritten);
  ReportEvent(kEventSaveEnd, saver.SaveText(), true);
  DebugOutput(std::string(name) + " end");
}

// Runs the thread body for `command` on the calling thread, which is the SaveRun thread.
void RunSaveCommand(FileSaver& saver, SaveCommand command) {
  switch (command) {
    case SaveCommand::Selection: return SaveCurrFileThread(saver);
    case SaveCommand::Checked: return SaveAllToDirThread(saver);
    case SaveCommand::QuickOpen: return QuickOpenFileThread(saver);
  }
}

// How a save that ran to the end of its thread ended.
JobFinished SaveEnd(const FileSaver& saver, SaveCommand command) {
  const SaveSummary& summary = saver.summary();
  // A target failure outranks a stop request: a save cut short because the target refused a write
  // reports Failed, not Stopped.
  if (!summary.targetFailure.empty()) return {JobOutcome::Failed, JobFailure::TargetFailed, 0, summary.targetFailure};
  // A quick open that saved nothing counts as stopped rather than completed.
  if (command == SaveCommand::QuickOpen && summary.saved == 0) return {JobOutcome::Stopped};
  return {summary.stoppedByUser ? JobOutcome::Stopped : JobOutcome::Completed};
}

}  // namespace

// A packed local time as the seconds the file system stores; nothing for a
// time that names no real moment.
std::optional<time_t> LocalTimeOf(PackedTime time) {
  // Each field is range-checked before mktime sees it; the day check allows 31 in any month.
  const CivilTime civil = DecodePackedTime(time);
  if (civil.month < 1 || civil.month > 12 || civil.day < 1 || civil.day > 31 || civil.hour > 23 ||
      civil.minute > 59 || civil.second > 59)
    return std::nullopt;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2021-03-05 gives tm_year 121 and tm_mon
  // 2.
  tm.tm_year = civil.year - 1900;
  tm.tm_mon = civil.month - 1;
  tm.tm_mday = civil.day;
  tm.tm_hour = civil.hour;
  tm.tm_min = civil.minute;
  tm.tm_sec = civil.second;
  // A negative tm_isdst lets mktime work out whether daylight saving applied at that moment.
  tm.tm_isdst = -1;
  const time_t seconds = std::mktime(&tm);
  // A result of -1 is mktime's failure value, so such a time is treated as naming no moment.
  if (seconds == static_cast<time_t>(-1)) return std::nullopt;
  return seconds;
}

// The lowercase names go at the front of problem texts, as in "partial: the save was stopped".
const char* FileOutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Saved: return "saved";
    case FileOutcome::Partial: return "partial";
    case FileOutcome::Emptied: return "emptied";
    case FileOutcome::Skipped: return "skipped";
    case FileOutcome::Failed: return "failed";
    case FileOutcome::WouldWrite: return "would write";
  }
  // Reached only for a value outside the enumerators listed above.
  return "";
}

// One reader per device the save reads from, opened on first use.
struct FileSaver::Devices {
  struct Entry {
    std::unique_ptr<FileDataReader> reader;
    // A failed open is remembered here, so the files that follow on the same device report this
    // error without another attempt to open it.
    std::string error;
  };
  // Keyed by the path the data is opened from.
  std::map<std::string, Entry> byPath;
};

// This text becomes the summary's targetFailure, which RunSaveJob shows when the save ends.
std::string TargetFailureText(const std::string& path, int error) {
  return "cannot write " + path + ": " + ErrorText(error) +
         "; the save stopped there, and the files written before it are complete";
}

FileSaver::FileSaver(ResultSet& results, const SaveJob& job, JobControl& control, SaveEnvironment environment)
    : results_(results),
      job_(job),
      control_(control),
      env_(std::move(environment)),
      devices_(std::make_unique<Devices>()) {
  // With no identity given, the one built from the base configuration is used, and SaveText puts
  // it in the progress line.
  if (env_.identity.empty()) env_.identity = IdentityText();
}

FileSaver::~FileSaver() = default;

// Every loop of the save polls this, so a refused write to the target ends the save just as a
// user's stop does.
bool FileSaver::Stopping() const {
  return control_.word().Is(RunState::StopRequested) || !summary_.targetFailure.empty();
}

void FileSaver::MarkEnded() {
  // A stop that a target failure caused is not put down to the user.
  summary_.stoppedByUser = control_.word().Is(RunState::StopRequested) && summary_.targetFailure.empty();
  const SaveSummary& s = summary_;
  const uint64_t done = s.saved + s.partial + s.emptied + s.skipped + s.failed + s.wouldWrite;
  // Files counted at the start but never reached; the result is held at 0 when more files were
  // done than counted, so 10 counted and 7 done give 3.
  summary_.notTried = progress_.totalFiles > done ? progress_.totalFiles - done : 0;
}

namespace {

// The most a file of catalogue `index` can hold: a FAT or exFAT file lies in
// its volume's clusters (a size past them is damage, saved as what the
// clusters give). NTFS files may be sparse, and others have no bound.
uint64_t LargestFileOf(const ResultSet& results, uint32_t index) {
  const CatalogueHandle handle = results.Hold(index);
  // No held catalogue means no bound.
  if (!handle) return UINT64_MAX;
  const CatalogueReader reader = handle.Read();
  const PartInfo& part = reader.part();
  const bool clusters = part.fsKind == FsKind::Fat16 || part.fsKind == FsKind::Fat32 || part.fsKind == FsKind::Exfat;
  // The bound is the volume's sector count times kSectorSize; a zero sector count leaves the size
  // unbounded.
  return clusters && part.sectorCount != 0 ? part.sectorCount * kSectorSize : UINT64_MAX;
}

}  // namespace

// Counts the files under `ref` and the bytes a save of them would write, judged the same way
// SaveNodeTree walks.
SaveTotals CountSaveFiles(const ResultSet& results, NodeRef ref, bool checkedOnly) {
  SaveTotals totals;
  // A view's files may come from several catalogues: no bound for them.
  const std::optional<NodeRef> own = results.CatalogueRefOf(ref);
  // A bound applies only when `ref` already lies in its own catalogue; a ref that maps elsewhere
  // belongs to a view.
  const uint64_t largest = own && own->catalogue == ref.catalogue ? LargestFileOf(results, ref.catalogue) : UINT64_MAX;
  WalkTree(
      results, ref, {}, checkedOnly, [] { return false; },
      [&](NodeRef, const FileNode& node, const std::string&) {
        ++totals.files;
        // Each size is capped at the volume's bound, so a damaged entry claiming more than a FAT
        // volume holds adds only the volume's size.
        totals.bytes += std::min(node.size, largest);
      },
      [](NodeRef, const FileNode&, const std::string&, uint32_t depth) { return depth < kMaxFolderDepth; }, [] {});
  return totals;
}

void FileSaver::StartProgress(SaveTotals totals) {
  // Everything, bytes written included, restarts at zero before the new totals are set.
  progress_ = SavingStatus{};
  // The file count is clamped to the 32-bit field rather than wrapping.
  progress_.totalFiles = static_cast<uint32_t>(std::min<uint64_t>(totals.files, UINT32_MAX));
  progress_.totalBytes = totals.bytes;
  Status().PostStatus(progress_);
}

// Builds the node's path in its own catalogue, folder names joined by "/"; empty when either the
// catalogue ref or the id path cannot be found.
std::string FileSaver::FoundPath(NodeRef ref) const {
  const std::optional<NodeRef> target = results_.CatalogueRefOf(ref);
  const auto ids = results_.NodePathIds(ref);
  if (!target || !ids) return {};
  std::string path;
  // The ids are walked in reverse, so the path reads from the outermost folder inward; the root id
  // and nodes that no longer resolve are left out.
  for (auto id = ids->rbegin(); id != ids->rend(); ++id) {
    if (*id == kRootNodeId) continue;
    const std::optional<NodeValue> node = results_.ResolveNode({target->catalogue, *id});
    if (node) path += (path.empty() ? "" : "/") + ShownName(*node);
  }
  return path;
}

std::optional<SaveFolder> FileSaver::PrepareSaveFolder() {
  const std::filesystem::path& target = job_.targetFolder;
  // A save folder name given in the environment wins over the one in the configuration.
  const std::string saveDir = env_.saveDir.value_or(GetSoftCfg("SaveDir"));
  int error = 0;
  // A dry run aimed at a folder that does not exist yet only plans it; any other case must open
  // the target, or the save stops before any file is tried.
  auto chosen = job_.dryRun && !std::filesystem::is_directory(target) ? std::optional(SaveFolder::Planned(target))
                                                                       : SaveFolder::OpenTarget(target, &error);
  if (!chosen) {
    StopForTarget(target.string(), error);
    return std::nullopt;
  }
  // A target already named like the save folder is used as it is, so that
  // choosing ".../Found" again does not make ".../Found/Found".
  std::filesystem::path lastName = target.filename();
  // A target ending in a separator has an empty last name, so its parent's is used: "/x/Found/"
  // yields "Found".
  if (lastName.empty()) lastName = target.parent_path().filename();
  std::optional<SaveFolder> folder;
  // An empty save folder name puts the files straight into the target.
  if (saveDir.empty() || lastName == saveDir)
    folder = std::move(chosen);
  else if (job_.dryRun)
    folder = chosen->PlanFolder(CleanNameComponent(saveDir));
  else
    folder = chosen->CreateFolder(CleanNameComponent(saveDir), &error);
  if (!folder) {
    StopForTarget((target / saveDir).string(), error);
    return std::nullopt;
  }
  // saveFolder_ is the root that LiesInside checks names against and that FileDone makes saved
  // paths relative to.
  saveFolder_ = folder->path();
  // Only a real save updates the remembered folder.
  if (!job_.dryRun) RememberSaveFolder(saveFolder_);
  return folder;
}

// FileDone adds each kept file to the last entry, so this must be called before the catalogue's
// files are saved.
void FileSaver::BeginCatalogue(std::string label) { summary_.catalogues.push_back({std::move(label), 0, 0}); }

void FileSaver::SaveNodeTree(const SaveFolder& folder, NodeRef ref, bool checkedOnly, const std::string& foundFolder) {
  // Quick open never calls PrepareSaveFolder, so the folder given here becomes the root.
  if (saveFolder_.empty()) saveFolder_ = folder.path();
  // The folders being written, innermost last; the first is the one given.
  std::vector<const SaveFolder*> open{&folder};
  std::vector<std::unique_ptr<SaveFolder>> owned;
  WalkTree(
      results_, ref, foundFolder, checkedOnly, [&] { return Stopping(); },
      [&](NodeRef child, const NodeValue& node, const std::string& path) {
        // A file goes into the innermost folder entered, under its shown name cleaned for the
        // target.
        SaveOneFile(*open.back(), CleanNameComponent(ShownName(node)), child, node, path);
      },
      [&](NodeRef, const NodeValue& node, const std::string& path, uint32_t depth) {
        const std::string name = CleanNameComponent(ShownName(node));
        // A folder this deep is reported once as a problem, and its content is not saved.
        if (depth >= kMaxFolderDepth) {
          Problem(path, "folders nested deeper than " + std::to_string(kMaxFolderDepth) + " levels are not saved");
          return false;
        }
        std::optional<SaveFolder> made = MakeFolder(*open.back(), name, path);
        // A folder that could not be made is not entered, so no `leave` follows and the two stacks
        // stay matched.
        if (!made) return false;
        owned.push_back(std::make_unique<SaveFolder>(std::move(*made)));
        open.push_back(owned.back().get());
        return true;
      },
      [&] {
        open.pop_back();
        owned.pop_back();
      });
}

std::optional<SaveFolder> FileSaver::MakeFolder(const SaveFolder& parent, const std::string& name,
                                                const std::string& foundPath) {
  // A dry run only plans the folder and never fails here.
  if (job_.dryRun) return parent.PlanFolder(name);
  int error = 0;
  std::optional<SaveFolder> made = parent.CreateFolder(name, &error);
  if (made) return made;
  // A failure of the target itself stops the whole save; any other error loses only this folder's
  // subtree.
  if (IsTargetFailure(error))
    StopForTarget(Display(parent, name), error);
  else
    Problem(foundPath, "the folder could not be made (" + ErrorText(error) + "): nothing below it was saved");
  return std::nullopt;
}

std::string FileSaver::Display(const SaveFolder& folder, const std::string& name) const {
  return (folder.path() / name).string();
}

// Returns the first numbered form of `name`, from 2 upward, that is neither on the target, nor
// written by this save, nor planned earlier in a dry run; the loop goes on until one is free.
std::string FileSaver::FreeName(const SaveFolder& folder, const std::string& name, bool keepExtension) {
  for (unsigned n = 2;; ++n) {
    const std::string candidate = NumberedName(name, n, keepExtension);
    const std::string display = Display(folder, candidate);
    if (folder.Look(candidate, written_) == EntryKind::None && planned_.count(display) == 0)
      return candidate;
  }
}

void FileSaver::SaveOneFile(const SaveFolder& folder, std::string name, NodeRef ref, const FileNode& node,
                            const std::string& foundPath) {
  SavedFile file;
  // A ref seen through a view is recorded by its catalogue's own ref when there is one.
  file.ref = results_.CatalogueRefOf(ref).value_or(ref);
  file.foundPath = foundPath;
  file.size = node.size;
  file.created = node.created;
  file.modified = node.modified;
  file.deleted = !node.InUse();
  // Each file restarts the per-file figures of the status before any of its data is read.
  progress_.currentName = TruncateToUtf16Units(name, kNameUnits);
  progress_.currentSize = node.size;
  progress_.currentWritten = 0;
  Status().PostStatus(progress_);

  NodeData data;
  // A file of size zero needs no data located and is saved empty.
  if (node.size > 0) {
    data = LocateNodeData(results_, ref);
    // A file whose data cannot be located is reported with the locating failure and its intended
    // path, and no file is made for it.
    if (!data.located) {
      file.reason = data.located.failure;
      file.savedPath = Display(folder, name);
      return FileDone(file);
    }
    file.layout = *data.located.layout;
    // A damaged entry's size is what its records really give.
    if (!file.layout->damage.empty()) file.size = file.layout->size;
  }

  // A name this save already wrote, or one held by a folder, a link or a
  // device, is never replaced: the file gets a numbered name beside it.
  bool replace = false;
  // In a dry run nothing is on disk, so a name already planned counts as one this save wrote.
  const bool plannedHere = planned_.count(Display(folder, name)) != 0;
  switch (plannedHere ? EntryKind::WrittenHere : folder.Look(name, written_)) {
    case EntryKind::None: break;
    case EntryKind::WrittenHere:
    // Names this save wrote, and names held by something other than a file, get a numbered name
    // instead.
    case EntryKind::Other: name = FreeName(folder, name, true); break;
    case EntryKind::File: {
      // A file already there is replaced under the Overwrite policy, or under Ask when the user
      // agrees; otherwise the file is skipped.
      const bool replaceIt = job_.exists == ExistsPolicy::Overwrite ||
                             (job_.exists == ExistsPolicy::Ask &&
                              control_.Ask(QuestionKind::OverwriteFile, Display(folder, name)));
      if (!replaceIt) {
        file.outcome = FileOutcome::Skipped;
        file.reason = "a file of that name is already there";
        file.savedPath = Display(folder, name);
        return FileDone(file);
      }
      replace = true;
      break;
    }
  }
  file.savedPath = Display(folder, name);
  // The check runs after the final name is chosen; a name that leads outside the save folder is
  // refused and no file is made.
  if (!LiesInside(saveFolder_, file.savedPath)) {
    file.reason = "the name leads outside the target folder";
    return FileDone(file);
  }
  // A dry run records the path, so later files see it as taken, and stops before creating
  // anything.
  if (job_.dryRun) {
    planned_.insert(file.savedPath.string());
    file.outcome = FileOutcome::WouldWrite;
    return FileDone(file);
  }

  int error = 0;
  std::optional<OutputFile> out = replace ? folder.CreateReplacement(name, &error) : folder.CreateFile(name, &error);
  // The target's own answer decides: a name it refuses is made safe for it,
  // step by step, and a name it says is taken gets the next free number.
  const std::string asFound = name;
  // Each step starts again from the name as found, not from the previous step's result; a name
  // refused as too long gets the shorter byte limit.
  for (const SafeNameStep step : {SafeNameStep::Forbidden, SafeNameStep::AsciiOnly}) {
    if (out || !IsNameRefused(error)) break;
    name = MakeSafeName(asFound, step, error == ENAMETOOLONG ? kShortNameBytes : kMaxNameBytes);
    if (folder.Look(name, written_) != EntryKind::None) name = FreeName(folder, name, true);
    // The retries make new files; a replacement is attempted only under the original name.
    out = folder.CreateFile(name, &error);
  }
  // At most four more numbered names are tried when a name is taken between the check and the
  // create.
  for (int attempt = 0; attempt < 4 && !out && error == EEXIST; ++attempt) {
    name = FreeName(folder, name, true);
    out = folder.CreateFile(name, &error);
  }
  file.savedPath = Display(folder, name);
  if (!out) {
    // A refusal by the target stops the save, and this file is reported as unwritten.
    if (IsTargetFailure(error)) {
      StopForTarget(file.savedPath.string(), error);
      file.reason = "not written: the save stopped";
    } else {
      file.reason = "the file could not be made: " + ErrorText(error);
    }
    return FileDone(file);
  }
  // Once recorded, the name makes later Look calls report WrittenHere, so a second file of the
  // same name never replaces it.
  written_.Add(out->fd(), folder.path() / name);

  // A copy that fails drops the output, so a failed file leaves nothing half-written under the
  // name.
  if (node.size > 0 && !CopyFileData(*out, *file.layout, data.openPath, file)) {
    out->Discard();
    return FileDone(file);
  }
  // A file with data gets its outcome from CopyFileData; an empty one is saved as soon as it is
  // created.
  if (node.size == 0) file.outcome = FileOutcome::Saved;
  // A zero modification time means none is known; timesSet stays false when the time cannot be
  // converted or set, and FileDone counts such files.
  if (node.modified != 0) {
    const std::optional<time_t> modified = LocalTimeOf(node.modified);
    file.timesSet = modified && out->SetTimes(*modified);
  }
  // A failed close turns even a fully copied file into a failure.
  if (!out->Close()) {
    if (IsTargetFailure(out->error())) StopForTarget(file.savedPath.string(), out->error());
    file.outcome = FileOutcome::Failed;
    file.reason = "the file could not be closed: " + ErrorText(out->error());
  }
  FileDone(file);
}

bool FileSaver::CopyFileData(OutputFile& out, const FileDataLayout& layout, const std::string& openPath, SavedFile& file) {
  // The device is opened on first use only; later files reuse its reader or its remembered error.
  Devices::Entry& device = devices_->byPath[openPath];
  if (!device.reader && device.error.empty()) {
    if (auto handle = OpenDataDevice(env_.openDevice, openPath, &device.error))
      device.reader = std::make_unique<FileDataReader>(handle->CountingInto(reads_));
    else if (device.error.empty())
      device.error = "cannot be opened";
  }
  if (!device.reader) {
    file.reason = openPath + ": " + device.error;
    return false;
  }

  std::optional<FileDigests> digests;
  // Digests are computed only when the job asks for them.
  if (job_.digests) digests.emplace();
  SavingSink sink(out, digests ? &*digests : nullptr, progress_);
  ReadOptions options;
  // The job's read-error policy maps onto the reader: ReadAll keeps reading past errors, and
  // KeepPartial keeps what came before one.
  options.readAll = job_.readErrors == ReadErrorPolicy::ReadAll;
  options.keepBeforeError = job_.readErrors == ReadErrorPolicy::KeepPartial;
  // The reader polls Stopping, so a stop or a target failure also ends a read in progress.
  options.stop = [this] { return Stopping(); };
  const ReadOutcome read = device.reader->Read(layout, sink, options);
  file.written = read.delivered;
  file.failedReads = read.failedReads;
  file.zeroedSectors = read.zeroedSectors;
  // Gap bytes are the zeroed sectors in bytes plus the missing tail: 3 zeroed sectors and 100
  // missing bytes give 3 × kSectorSize + 100.
  file.gapBytes = read.zeroedSectors * kSectorSize + read.missingBytes;
  file.gaps = read.gaps;

  switch (read.end) {
    // A complete read can still carry reasons, joined by "; ", which FileDone lists as problems
    // even though the file counts as saved.
    case ReadEnd::Done:
      file.outcome = FileOutcome::Saved;
      if (read.zeroedSectors > 0)
        file.reason = std::to_string(read.zeroedSectors) + " unreadable sectors written as zeros";
      if (read.missingBytes > 0)
        file.reason += (file.reason.empty() ? "" : "; ") + std::to_string(read.missingBytes) +
                       " bytes past the end of the data found written as zeros";
      if (layout.encrypted) file.reason += (file.reason.empty() ? "" : "; ") + std::string("encrypted: saved as stored");
      // What the records give is kept, but it is not the whole file.
      if (!layout.damage.empty()) {
        file.outcome = FileOutcome::Partial;
        // The damage text goes first, before the reasons already gathered.
        file.reason = layout.damage + (file.reason.empty() ? "" : "; ") + file.reason;
      }
      break;
    case ReadEnd::SinkFailed:
      // The sink fails only when a write to the output fails, so the output's error decides
      // whether the whole save stops.
      if (IsTargetFailure(out.error())) {
        StopForTarget(file.savedPath.string(), out.error());
        file.reason = "not written whole: the save stopped";
      } else {
        file.reason = "could not be written: " + ErrorText(out.error());
      }
      return false;
    case ReadEnd::Stopped:
    case ReadEnd::ReadFailed:
    case ReadEnd::Damaged:
      // A stop, a failed read and damage found while reading are handled alike from here on; only
      // the reason differs.
      file.reason = read.end == ReadEnd::Stopped ? "the save was stopped" : read.detail;
      // An existing file is replaced only by a complete one.
      if (out.replacing()) {
        file.reason += "; the file already there was kept";
        return false;
      }
      // Under ClearFile, a file that could not be read whole is kept but emptied, with nothing
      // counted as written.
      if (job_.readErrors == ReadErrorPolicy::ClearFile) {
        if (!out.Truncate()) {
          file.reason += "; the file could not be emptied: " + ErrorText(out.error());
          return false;
        }
        file.written = 0;
        file.outcome = FileOutcome::Emptied;
        if (digests) digests->Finish();
      } else {
        // Other policies keep the bytes already written as a partial file.
        file.outcome = FileOutcome::Partial;
      }
      break;
  }
  // The digests are finished here for every outcome that keeps the output.
  if (digests) {
    Digests result = digests->Finish();
    file.md5 = std::move(result.md5);
    file.sha256 = std::move(result.sha256);
  }
  return true;
}

// Every problem is counted, but only the first kKeptProblems are kept with their text.
void FileSaver::Problem(const std::string& path, const std::string& reason) {
  ++summary_.problemCount;
  if (summary_.problems.size() < SaveSummary::kKeptProblems) summary_.problems.emplace_back(path, reason);
}

// Only the first target failure is recorded and posted; once it is set, Stopping is true
// everywhere.
void FileSaver::StopForTarget(const std::string& path, int error) {
  if (!summary_.targetFailure.empty()) return;
  summary_.targetFailure = TargetFailureText(path, error);
  control_.Post(SaveTargetFailed{path, error});
}

void FileSaver::FileDone(SavedFile& file) {
  // Reports carry the saved path relative to the save folder, not the full path.
  file.savedPath = file.savedPath.lexically_relative(saveFolder_);
  switch (file.outcome) {
    case FileOutcome::Saved:
      ++summary_.saved;
      if (file.gapBytes > 0) ++summary_.withGaps;
      break;
    case FileOutcome::Partial: ++summary_.partial; break;
    case FileOutcome::Emptied: ++summary_.emptied; break;
    case FileOutcome::Skipped: ++summary_.skipped; break;
    case FileOutcome::Failed: ++summary_.failed; break;
    case FileOutcome::WouldWrite: ++summary_.wouldWrite; break;
  }
  summary_.failedReads += file.failedReads;
  // The save's running total of reads replaces the earlier figure rather than adding to it.
  summary_.readsIssued = reads_->total();
  summary_.zeroedSectors += file.zeroedSectors;
  if (file.zeroedSectors > 0) ++summary_.filesWithZeros;
  // Only saved and partial files add bytes, time failures and per-catalogue tallies; emptied,
  // skipped and failed ones do not.
  const bool kept = file.outcome == FileOutcome::Saved || file.outcome == FileOutcome::Partial;
  if (kept) {
    summary_.bytesWritten += file.written;
    if (file.modified != 0 && !file.timesSet) ++summary_.timesNotSet;
    if (!summary_.catalogues.empty()) {
      ++summary_.catalogues.back().files;
      summary_.catalogues.back().bytes += file.written;
    }
  }
  // Files not fully saved are listed with their outcome's name before the reason; saved files
  // appear only when they carry a reason, such as zeroed sectors.
  if (file.outcome != FileOutcome::Saved && file.outcome != FileOutcome::WouldWrite)
    Problem(file.foundPath, std::string(FileOutcomeName(file.outcome)) + ": " + file.reason);
  else if (!file.reason.empty())
    Problem(file.foundPath, file.reason);
  ++progress_.savedFiles;
  control_.SetReadTally(reads_->failed(), reads_->total());
  Status().PostStatus(progress_);
  // The observer hears of each file before the FileSaved event is posted to the job.
  if (env_.observer) env_.observer->FileDone(file);
  control_.Post(FileSaved{file.ref, file.foundPath, file.savedPath.string(), file.size, file.outcome, file.reason,
                          file.written, file.failedReads, file.zeroedSectors, file.gapBytes});
}

std::string FileSaver::SaveText() const { return vorsa::SaveText(progress_, env_.identity); }

void SaveCurrFileThread(FileSaver& saver) {
  LiveThread live;
  DebugOutput("SaveCurrFileThread start");
  const NodeRef ref = saver.job().node;
  // A selection is counted and saved whether or not its nodes are checked.
  saver.StartProgress(CountSaveFiles(saver.results(), ref, false));
  if (auto folder = saver.PrepareSaveFolder()) {
    const std::string found = saver.FoundPath(ref);
    // The found folder is the found path without its last part: "docs/a.txt" gives "docs", and a
    // top-level "a.txt" gives "".
    const size_t slash = found.rfind('/');
    saver.BeginCatalogue(saver.results().CatalogueLabel(saver.results().CatalogueRefOf(ref).value_or(ref).catalogue)
                             .value_or(""));
    saver.SaveNodeTree(*folder, ref, false, slash == std::string::npos ? "" : found.substr(0, slash));
  }
  EndSaveThread(saver, "SaveCurrFileThread");
}

void SaveAllToDirThread(FileSaver& saver) {
  LiveThread live;
  DebugOutput("SaveAllToDirThread start");
  ResultSet& results = saver.results();
  // Catalogues whose checked part holds no file get no folder.
  std::vector<uint32_t> catalogues;
  SaveTotals totals;
  // Catalogues are counted up front, so that the progress totals cover the whole save before the
  // folder is prepared.
  for (uint32_t index : CheckedCatalogues(results)) {
    const SaveTotals counted = CountSaveFiles(results, {index, kRootNodeId}, true);
    if (counted.files == 0) continue;
    catalogues.push_back(index);
    totals.files += counted.files;
    totals.bytes += counted.bytes;
  }
  saver.StartProgress(totals);
  if (auto folder = saver.PrepareSaveFolder()) {
    for (uint32_t index : catalogues) {
      // A stop or target failure is checked between catalogues as well as inside each walk.
      if (saver.Stopping()) break;
      const std::string label = results.CatalogueLabel(index).value_or("");
      saver.BeginCatalogue(label);
      // Each catalogue gets a folder named from its label; when it cannot be made, MakeFolder has
      // already recorded the reason, and the catalogue is skipped.
      const std::optional<SaveFolder> sub = saver.MakeFolder(*folder, CleanNameComponent(label), label);
      if (!sub) continue;
      // The root's children are walked one by one, so the root itself adds no folder level inside
      // the catalogue's folder.
      for (uint32_t child : results.ListVisibleChildren({index, kRootNodeId}, false))
        saver.SaveNodeTree(*sub, {index, child}, true);
    }
  }
  EndSaveThread(saver, "SaveAllToDirThread");
}

void QuickOpenFileThread(FileSaver& saver) {
  LiveThread live;
  DebugOutput("QuickOpenFileThread start");
  ReportEvent(kEventTrace, "Quick open file", true);
  const NodeRef ref = saver.job().node;
  saver.StartProgress(CountSaveFiles(saver.results(), ref, false));
  int error = 0;
  const std::optional<NodeValue> node = saver.results().ResolveNode(ref);
  std::optional<SaveFolder> folder;
  // Only a file node is opened; for anything else no folder is opened, nothing is saved, and
  // SaveEnd reports the job as stopped.
  if (node && node->IsFile()) folder = SaveFolder::OpenTarget(saver.job().targetFolder, &error, true);
  if (folder) saver.SaveNodeTree(*folder, ref, false);
  // Quick open ends here without EndSaveThread: it records only fully saved files and reports a
  // trace event rather than the save-end event.
  saver.MarkEnded();
  const SaveSummary& summary = saver.summary();
  if (summary.saved > 0) RecordSave(summary.saved, summary.bytesWritten);
  ReportEvent(kEventTrace, saver.SaveText(), true);
  DebugOutput("QuickOpenFileThread end");
}

SaveTotals CheckFilesToRecover(ResultSet& results, bool deletedOnly) {
  // Checks the files to recover in every catalogue from kFoundFilesIndex on, then returns the
  // totals over all checked catalogues, counted the way CountSaveFiles counts.
  for (uint32_t index = ResultSet::kFoundFilesIndex; index < results.count(); ++index) {
    uint32_t listState = 0;
    std::vector<uint32_t> deletedFiles;
    {
      const CatalogueHandle handle = results.Hold(index);
      if (!handle) continue;
      const CatalogueReader reader = handle.Read();
      const NodeTable& table = reader.part().table;
      listState = reader.part().listState;
      // An unsplit catalogue holds live and deleted files side by side.
      if (deletedOnly && listState == 0)
        for (uint32_t id = 1; id < table.nodeCount; ++id)
          if (const FileNode* node = table.Find(id); node && node->kind() == NodeKind::DeletedFile)
            deletedFiles.push_back(id);
    }
    // Without deletedOnly, or with listState 2, the catalogue's root is checked instead; with
    // deletedOnly and any other listState, the list stays empty and nothing is checked.
    if (!deletedOnly || listState == 2) deletedFiles = {kRootNodeId};
    for (uint32_t id : deletedFiles)
      if (results.GetCheckState({index, id}) == CheckState::Unchecked) results.ToggleCheck({index, id}, nullptr);
  }
  // The totals include catalogues that were checked before this call.
  SaveTotals totals;
  for (uint32_t index : CheckedCatalogues(results)) {
    const SaveTotals counted = CountSaveFiles(results, {index, kRootNodeId}, true);
    totals.files += counted.files;
    totals.bytes += counted.bytes;
  }
  return totals;
}

std::vector<uint32_t> CheckedCatalogues(const ResultSet& results) {
  std::vector<uint32_t> indexes;
  for (uint32_t index = ResultSet::kFoundFilesIndex; index < results.count(); ++index) {
    // A partly checked root counts as well; a catalogue whose root has no state is left out.
    const std::optional<CheckState> state = results.GetCheckState({index, kRootNodeId});
    if (state && *state != CheckState::Unchecked) indexes.push_back(index);
  }
  return indexes;
}

bool CheckScanEndRule(const ResultSet& results, std::span<const uint32_t> catalogues, bool scanRunning,
                      TextKey action, UserChannel& user) {
  // With no scan running, every save is allowed.
  if (!scanRunning) return true;
  for (uint32_t index : catalogues) {
    const CatalogueHandle handle = results.Hold(index);
    if (!handle) continue;
    const CatalogueReader reader = handle.Read();
  const PartInfo& part = reader.part();
    // A FAT32 volume's deleted files are found in free clusters the scan is
    // still reading.
    if (part.fsKind == FsKind::Fat32 && part.listState == 2) {
      user.ShowMessage(FormatText(GetText("FatDelFileMustScanEnd"), {std::string_view(GetText(action))}));
      return false;
    }
  }
  // The configuration can demand that any scan end first, whatever the catalogues hold.
  if (SoftCfgOn("MustScanEnd")) {
    user.ShowMessage(FormatText(GetText("MustScanEndToHand"), {std::string_view(GetText(action))}));
    return false;
  }
  return true;
}

SaveStatistics SaveStats() {
  // A copy is returned, so the caller reads it without holding the lock.
  std::lock_guard hold(StatisticsLock());
  return Statistics();
}

void RecordSave(uint64_t files, uint64_t bytes) {
  std::lock_guard hold(StatisticsLock());
  SaveStatistics& statistics = Statistics();
  // The last-save figures are replaced, while the totals keep adding up across saves.
  statistics.lastFiles = files;
  statistics.lastBytes = bytes;
  statistics.totalFiles += files;
  statistics.totalBytes += bytes;
}

void RememberSaveFolder(const std::filesystem::path& folder) {
  std::lock_guard hold(StatisticsLock());
  Statistics().lastFolder = folder;
}

std::string IdentityText(std::string_view owner, std::string_view version, std::string_view detail,
                         std::string_view baseDetail) {
  // A one-character detail is replaced by a base detail of one to four characters: owner "ab",
  // version "2", detail "x" and base detail "pro" give "AB-2-PRO".
  const std::string_view shown = detail.size() == 1 && !baseDetail.empty() && baseDetail.size() <= 4 ? baseDetail : detail;
  std::string text = std::string(owner) + "-" + std::string(version) + "-" + std::string(shown);
  // Only ASCII lowercase letters are raised; other bytes pass through unchanged.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string IdentityText(std::string_view detail) {
  return IdentityText(GetBaseCfg("Owner"), GetBaseCfg("Version"), detail, GetBaseCfg("Detail"));
}

// Builds the progress line, bytes written against the total, then files done against the total.
std::string SaveText(const SavingStatus& status, std::string_view identity) {
  return FormatText("%s copy data: %s / %s     ", {identity, std::string_view(SizeText(status.bytesWritten)),
                                                      std::string_view(SizeText(status.totalBytes))}) +
         FormatText("File num: %u / %u", {uint64_t{status.savedFiles}, uint64_t{status.totalFiles}});
}

// Shows the read-error count, with a hint when the device is removable, and reports the errors
// against the reads issued before showing what was recovered.
void ShowSaveSummary(UserChannel& user, const SaveSummary& summary, bool removable) {
  if (summary.failedReads > 0) {
    std::string text = FormatText(GetText("RecoverEncountErr"), {uint64_t{summary.failedReads}});
    if (removable) text += "\n" + GetText("MaybeUsbPoorContact");
    user.ShowMessage(text);
    ReportEvent(kEventSaveReadErrors,
                FormatText("Disk scan error: %u / %u", {uint64_t{summary.failedReads}, uint64_t{summary.readsIssued}}),
                true);
  }
  // This save's own figures: the process-wide "last save" is not updated by
  // a save that wrote nothing, and would show an earlier one's.
  user.ShowMessage(FormatText(GetText("RecoverTotalInfo"), {summary.saved + summary.partial,
                                                            std::string_view(SizeText(summary.bytesWritten))}));
}

namespace {

// Runs `command` as a job behind the progress window; true when it finished.
bool RunSaveJob(ResultSet& results, const SaveJob& job, SaveCommandUi& ui, const SaveContext& context,
                SaveCommand command) {
  // The scan clock is held for the length of the save and released before any message is shown.
  if (context.holdScanClock) context.holdScanClock(true);
  SaveRun run(results, job, command, context.environment, ui.frontEnd());
  // Blocks until the save thread has finished.
  const JobFinished finished = RunBehindProgress(run, ui);
  if (context.holdScanClock) context.holdScanClock(false);
  if (finished.outcome == JobOutcome::Completed) {
    ShowSaveSummary(ui.user(), run.saver().summary(), context.device.removable != 0);
    return true;
  }
  // Any end but Completed shows the terminated message, followed by the target failure when there
  // was one.
  std::string text = GetText("RecoverTerminat");
  if (!run.saver().summary().targetFailure.empty()) text += "\n" + run.saver().summary().targetFailure;
  ui.user().ShowMessage(text);
  return false;
}

// Returns nothing when the user cancels or when the chosen folder is rejected for this device and
// byte count; in the second case the reason is shown.
std::optional<SaveCommandUi::Choice> AskChoice(SaveCommandUi& ui, SaveTotals totals, const SaveContext& context) {
  std::optional<SaveCommandUi::Choice> choice = ui.AskSaveChoice(totals);
  if (!choice) return std::nullopt;
  if (auto problem = SaveFolderProblem(choice->folder, context.device, totals.bytes)) {
    ui.user().ShowMessage(*problem);
    return std::nullopt;
  }
  return choice;
}

}  // namespace

SaveRun::SaveRun(ResultSet& results, const SaveJob& job, SaveCommand command, SaveEnvironment environment,
                 FrontEnd* frontEnd)
    : control_(std::make_shared<JobControl>(JobKind::Save, frontEnd)),
      saver_(results, job, *control_, std::move(environment)) {
  // The thread runs the command and turns any exception into a failed finish, so Finish is called
  // exactly once whichever way the thread ends.
  thread_ = std::thread([this, command] {
    JobScope working(*control_);
    JobFinished finished;
    try {
      RunSaveCommand(saver_, command);
      finished = SaveEnd(saver_, command);
    } catch (...) {
      finished = FailedBy(std::current_exception());
    }
    control_->Finish(std::move(finished));
  });
}

SaveRun::~SaveRun() {
  // Cancelling before joining lets a running save stop at its next check instead of running to its
  // end.
  control_->Cancel();
  Wait();
}

void SaveRun::Wait() {
  // Joining only a joinable thread lets Wait be called again, as the destructor does after
  // RunBehindProgress.
  if (thread_.joinable()) thread_.join();
}

JobFinished RunBehindProgress(SaveRun& run, SaveCommandUi& ui) {
  ui.WaitWithProgress(run.job());
  run.Wait();
  // Finished is dereferenced after the join, when the thread has already called Finish.
  return *run.job().Finished();
}

bool SaveSelection(ResultSet& results, NodeRef ref, SaveCommandUi& ui, const SaveContext& context) {
  // A view's node is checked against the scan rule of the catalogue it lies in.
  const std::optional<NodeRef> target = results.CatalogueRefOf(ref);
  if (!target) return false;
  const uint32_t catalogue[] = {target->catalogue};
  if (!CheckScanEndRule(results, catalogue, context.scanRunning, TextKey{"Recover"}, ui.user())) return false;
  const SaveTotals totals = CountSaveFiles(results, ref, false);
  const auto choice = AskChoice(ui, totals, context);
  if (!choice) return false;
  SaveJob job;
  job.targetFolder = choice->folder;
  job.node = ref;
  job.exists = choice->exists;
  job.readErrors = choice->readErrors;
  return RunSaveJob(results, job, ui, context, SaveCommand::Selection);
}

bool SaveChecked(ResultSet& results, SaveCommandUi& ui, const SaveContext& context) {
  // The check states are refreshed first, so the list of checked catalogues reflects the latest
  // changes.
  results.RefreshCheckStates(kViewByPath);
  const std::vector<uint32_t> catalogues = CheckedCatalogues(results);
  if (!CheckScanEndRule(results, catalogues, context.scanRunning, TextKey{"Recover"}, ui.user())) return false;
  // The scan rule is applied first, so that message comes before the one asking the user to select
  // files.
  if (catalogues.empty()) {
    ui.user().ShowMessage(GetText("SelRecoverFile"));
    return false;
  }
  SaveTotals totals;
  // Totals include catalogues whose checked part holds no file; they add nothing, and
  // SaveAllToDirThread gives them no folder.
  for (uint32_t index : catalogues) {
    const SaveTotals counted = CountSaveFiles(results, {index, kRootNodeId}, true);
    totals.files += counted.files;
    totals.bytes += counted.bytes;
  }
  const auto choice = AskChoice(ui, totals, context);
  if (!choice) return false;
  SaveJob job;
  job.targetFolder = choice->folder;
  job.exists = choice->exists;
  job.readErrors = choice->readErrors;
  return RunSaveJob(results, job, ui, context, SaveCommand::Checked);
}

}  // namespace vorsa
