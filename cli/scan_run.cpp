/*
 * Drives a command's scan from the terminal. RunCommandScan starts a scan on a ScanSession, keeps
 * the newest JobProgress from each ProgressChanged event and redraws it through a ProgressLine, or
 * through the caller's `show`; it then waits on the session before returning how the job ended.
 * ScanProgressText and ScanLogText turn that progress into live lines and a one-line log form,
 * with RateText and ScanLogLine supplying bytes, rate and time left. ParseSavedScanOptions reads
 * --resume, --save and --stop-at, and SavedScanRun::Prepare turns them into ScanHooks before the
 * scan starts; Report is read after it ends.
 */
#include "cli/scan_run.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <variant>

#include "cli/command.h"
#include "cli/help.h"
#include "cli/terminal.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"
#include "recovery/save_guard.h"
#include "scan/progress.h"

namespace vorsa::cli {
namespace {

// Joins with "\n" between lines and none after the last; an empty vector gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Negative seconds count as zero and fractions are dropped: 75.9 gives "1:15", and from an hour on
// the hours are added, so 3725 gives "1:02:05".
std::string ClockText(double seconds) {
  const auto s = static_cast<uint64_t>(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  return text;
}

// What a log gets of the scan: the deep scan's figures on one line (none
// before its size is known), or the lines of another phase.
std::optional<std::string> ScanLogText(const JobProgress& progress, double seconds) {
  // Other phases get no log form, so ProgressLine logs their own text; the empty string before the
  // size is known is something ProgressLine skips.
  if (progress.latest != StatusKind::DeepScan) return std::nullopt;
  return progress.deepScan.totalSectors ? ScanLogLine(progress.deepScan, progress.deepScan.fileHits, seconds)
                                        : std::string();
}

}  // namespace

std::string RateText(uint64_t doneBytes, uint64_t totalBytes, double seconds) {
  std::string text = FormatText(GetText("CliDoneOf"), {std::string_view(SizeText(doneBytes)),
                                                        std::string_view(SizeText(totalBytes))});
  // Under one second, or with nothing done yet, only the byte counts are given, so the rate is
  // never zero or a divide by zero.
  if (seconds < 1 || doneBytes == 0) return text;
  // Example: 1.2e9 of 2.4e9 bytes in 12 s gives 1e8 bytes/s, shown as 100 MB/s, and 1.2e9 / 1e8 =
  // 12 s left, shown as "0:12".
  const double rate = static_cast<double>(doneBytes) / seconds;
  const std::string left =
      ClockText(static_cast<double>(totalBytes > doneBytes ? totalBytes - doneBytes : 0) / rate);
  return text + "  " + FormatText(GetText("CliRateAndTimeLeft"), {rate / 1e6, std::string_view(left)});
}

std::string ScanLogLine(const DeepScanStatus& status, uint64_t found, double seconds) {
  // Clamping `done` keeps the percentage at or below 100; a zero total counts as finished (1.0).
  const uint64_t done = std::min(status.sectorsDone, status.totalSectors);
  return LogLine(GetText("CliScanBar"),
                 status.totalSectors ? static_cast<double>(done) / static_cast<double>(status.totalSectors) : 1.0,
                 RateText(done * kSectorSize, status.totalSectors * kSectorSize, seconds) + "  " +
                     FormatText(GetText("CliFoundSoFar"), {found}));
}

uint64_t FoundFileCount(const ResultSet& results) {
  uint64_t files = 0;
  // Entries below kFoundFilesIndex are skipped, as are empty handles, and a negative fileCount
  // adds nothing.
  for (uint32_t index = ResultSet::kFoundFilesIndex; index < results.count(); ++index)
    if (CatalogueHandle handle = results.Hold(index)) files += static_cast<uint64_t>(std::max(0, handle.Read().part().table.fileCount));
  return files;
}

std::string ScanProgressText(const JobProgress& progress, ScanTiming& timing) {
  // Picks the text of the phase that reported last; an unlisted phase gives an empty string, which
  // the redraw in RunCommandScan leaves undrawn.
  switch (progress.latest) {
    case StatusKind::FileSystem:
      return Lines(FileSystemLines(progress.fileSystem));
    case StatusKind::StepText:
      return progress.step.line1.empty() ? progress.step.title : progress.step.title + "\n" + progress.step.line1;
    case StatusKind::MovReassembly:
      return FormatText(GetText("CliVideoRebuildProgress"),
                        {uint64_t{progress.videoRebuild.rebuilt}, uint64_t{progress.videoRebuild.total}});
    case StatusKind::MtsReassembly:
      return FormatText(GetText("CliMtsScanProgress"), {uint64_t{progress.mtsScan.runsFound},
                                                        progress.mtsScan.sectorsDone, progress.mtsScan.totalSectors});
    case StatusKind::DeepScan:
      return Lines(DeepScanLines(progress.deepScan, timing, ReadSuccessText(progress.readsFailed, progress.readsTotal)));
    default:
      return {};
  }
}

std::optional<JobFinished> RunCommandScan(ScanSession& session, CliFrontEnd& frontEnd, const DiskInfo& device,
                                          RecoveryMode mode, const std::atomic<bool>& interrupted,
                                          const std::function<void(const JobProgress&)>& show) {
  const ScanSettings settings = FrontEndScanSettings(device, mode);
  const ScanStart start = session.StartScan(device, mode, &settings);
  if (!start) {
    // Busy has its own message; any other refusal is reported as a device size error.
    const char* key = start.refusal == ScanRefusal::Busy ? "WaitHandLastData" : "DevSizeErr";
    std::fprintf(stderr, "%s\n", GetText(key).c_str());
    return std::nullopt;
  }
  ProgressLine line;
  // Stays empty until the first ProgressChanged event, so a redraw before then draws nothing.
  std::optional<JobProgress> progress;
  const auto started = std::chrono::steady_clock::now();
  auto redraw = [&] {
    if (!progress) return;
    // A caller's `show` takes over completely; the ProgressLine then stays unused, and Done only
    // ends the log.
    if (show) show(*progress);
    else if (std::string text = ScanProgressText(*progress, session.timing()); !text.empty())
      line.Show(text, ScanLogText(*progress,
                                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
  };
  const JobFinished finished = WatchJob(
      start.job, frontEnd, interrupted,
      [&](const Event& event) {
        // Only the newest progress is kept; events of other kinds are ignored here.
        if (const auto* changed = std::get_if<ProgressChanged>(&event)) progress = changed->progress;
      },
      redraw);
  // Waits for the session itself after its job has reported its end, and only then closes the
  // progress line.
  session.Wait();
  line.Done();
  return finished;
}

std::optional<SavedScanOptions> ParseSavedScanOptions(const CommandLine& parsed, const std::string& command,
                                                      int* status) {
  // Sets the usage status, prints the message with a pointer to the command's help, and makes the
  // caller return nothing.
  auto fail = [&](const std::string& message) {
    *status = Fail(kExitUsage, message + " " + SeeHelp(command));
    return std::nullopt;
  };
  SavedScanOptions options;
  // Only the presence of --mode matters here; Prepare uses it to decide whether a resumed save's
  // mode applies.
  options.modeGiven = parsed.Value("--mode") != nullptr;
  if (const std::string* resume = parsed.Value("--resume")) {
    if (resume->empty()) return fail(GetText("CliResumeNeedsFile"));
    options.resume = *resume;
  }
  if (const std::string* save = parsed.Value("--save")) {
    if (save->empty()) return fail(GetText("CliSaveNeedsFile"));
    options.save = *save;
  }
  if (const std::string* share = parsed.Value("--stop-at")) {
    std::string_view digits = *share;
    // The '%' is optional: "25%" and "25" both give 25.
    if (digits.ends_with('%')) digits.remove_suffix(1);
    uint32_t percent = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), percent);
    // from_chars takes plain digits only, so "", "+5", "-5", "5x", "0", "100" and values too large
    // for uint32_t all fail.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || percent < 1 || percent > 99)
      return fail(FormatText(GetText("CliBadStopAt"), {std::string_view(*share)}));
    options.stopAt = percent;
  }
  return options;
}

// Must run before ProcessChunk, which dereferences `task_`.
void StopAtShare::BeginScan(const ScanContext& scan, DeepScanStatus&) { task_ = &scan.task; }

void StopAtShare::ProcessChunk(const ChunkData&, DeepScanStatus& status) {
  // The chunk loop counts this chunk done once it returns.
  const uint64_t done = status.sectorsDone + kChunkSectors;
  // Example: 1000 sectors at 25 percent stop once the projected done count reaches 250 (250 * 100
  // >= 25 * 1000); `stopped_` makes the request happen once.
  if (stopped_ || done * 100 < uint64_t{percent_} * status.totalSectors) return;
  stopped_ = true;
  task_->Set(RunState::StopRequested);
}

bool SavedScanRun::Prepare(const SavedScanOptions& options, DiskInfo& device, RecoveryMode& mode, ScanHooks& hooks,
                           int* status) {
  if (options.save) {
    // Made absolute so that parent_path names a real folder even for a bare file name such as
    // "scan.dat", whose own parent path is empty.
    const std::filesystem::path file = std::filesystem::absolute(*options.save);
    if (SavesOntoScannedDevice(file.parent_path(), device)) {
      *status = Fail(kExitFailed, options.save->c_str() + std::string(": ") + GetText("SaveDirInRecoverPart"));
      return false;
    }
    // Shared with the save hook, which fills it in when the scan ends; Report reads it afterwards.
    saved_ = std::make_shared<SaveOutcome>();
    SaveAtEveryEnd(hooks, SaveTarget{ScanSaveFolder(), file}, saved_);
  }
  if (options.stopAt) {
    // The hooks keep only a raw pointer, so this SavedScanRun must outlive the scan.
    stopAt_ = std::make_unique<StopAtShare>(*options.stopAt);
    hooks.processors.fileScan.push_back(stopAt_.get());
  }
  if (!options.resume) return true;
  const std::filesystem::path file = std::filesystem::absolute(*options.resume);
  LoadedScan loaded = LoadScanData(file, device);
  if (!loaded) {
    *status = Fail(kExitFailed, FormatText(GetText("CliResumeRefused"),
                                           {std::string_view(options.resume->c_str()), std::string_view(loaded.reason)}));
    return false;
  }
  // The index is searched for the same path, compared lexically; the last matching entry with a
  // mode wins, and an unreadable index is treated as empty.
  if (!options.modeGiven) {
    std::string ignored;
    const auto entries = ReadScanSaveIndex(ScanSaveFolder(), &ignored);
    for (const ScanSaveEntry& entry : entries.value_or(std::vector<ScanSaveEntry>{}))
      if (std::filesystem::path(entry.dataPath) == file && entry.mode != RecoveryMode::None) mode = entry.mode;
  }
  const std::vector<uint8_t>& map = loaded.scan->head.chunkMap;
  // Counts the chunk map's entries marked Processed, for the "resuming" message.
  const uint64_t done = static_cast<uint64_t>(std::count(map.begin(), map.end(), uint8_t(ChunkState::Processed)));
  Tell(FormatText(GetText("CliResuming"), {std::string_view(options.resume->c_str()), done, uint64_t{map.size()},
                                           uint64_t{loaded.scan->hits.size()}}));
  device.saveFilePath = file.string();
  // The loaded scan is moved into a shared SavedScan for the resume hook.
  ResumeLoadedScan(hooks, std::make_shared<SavedScan>(std::move(*loaded.scan)));
  return true;
}

bool SavedScanRun::Report() const {
  if (!saved_) return true;
  // An empty error means the save hook never recorded a reason, which is reported as the scan not
  // having run.
  if (!*saved_) {
    const std::string why = saved_->error.empty() ? GetText("CliScanDidNotRun") : saved_->error;
    Tell(FormatText(GetText("CliScanNotSaved"), {std::string_view(why)}));
    return false;
  }
  Tell(FormatText(GetText("CliScanSaved"), {std::string_view(saved_->dataPath.string())}));
  return true;
}

JobFinished RunFileSystemParse(const DiskInfo& device, const std::function<void(ScanState&)>& parse,
                               CliFrontEnd& frontEnd, const std::atomic<bool>& interrupted) {
  auto job = std::make_shared<JobControl>(JobKind::Scan, &frontEnd);
  // The run word is Running before the worker starts, so the parse sees a live job.
  job->word().Set(RunState::Running);
  ScanState state(job, device, ScanSettings{});
  // The worker captures `state`, `job` and `parse` by reference; the join below keeps them alive
  // for it.
  std::thread worker([&] {
    JobFinished finished;
    {
      // The scope closes before the run word is finished and the result is posted.
      JobScope working(*job);
      job->SetPhase(ScanPhase::ReadingPartitions);
      try {
        parse(state);
      } catch (const std::bad_alloc&) {
        finished.outcome = JobOutcome::Failed;
        finished.failure = JobFailure::OutOfMemory;
      }
    }
    job->word().FinishIfRunning();
    job->Finish(std::move(finished));
  });
  ProgressLine line;
  const JobFinished finished = WatchJob(
      JobHandle(job), frontEnd, interrupted,
      [&](const Event& event) {
        const auto* changed = std::get_if<ProgressChanged>(&event);
        // Only file system progress is drawn, straight from the event, with no log form; the
        // redraw callback is therefore empty.
        if (changed && changed->progress.latest == StatusKind::FileSystem)
          line.Show(Lines(FileSystemLines(changed->progress.fileSystem)));
      },
      [] {});
  // Joined before `line` and the captured locals go out of scope.
  worker.join();
  line.Done();
  return finished;
}

}  // namespace vorsa::cli
