// vorsa-cli recover: scans SOURCE, then saves every file found (or those
// chosen) into a folder: progress bars for the scan and the save, a summary
// that says what was saved and what was not, and a DFXML report on request.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "catalogue/filing.h"
#include "catalogue/result_set.h"
#include "catalogue/search.h"
#include "catalogue/selection.h"
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/json_text.h"
#include "cli/scan_run.h"
#include "cli/terminal.h"
#include "foundation/config.h"
#include "foundation/paths.h"
#include "foundation/size_text.h"
#include "recovery/dfxml_report.h"
#include "recovery/save.h"
#include "recovery/save_guard.h"
#include "scan/scan_session.h"
#include "tools/shipped_package.h"

namespace vorsa::cli {

namespace {

// Help texts for recover: an about paragraph, one entry per option shown in the help, and closing
// notes on times, escaped names and exit codes.
constexpr TextKey kRecoverAbout[] = {TextKey{"CliRecoverAbout"}};
constexpr HelpOption kRecoverOptions[] = {
    {"--to DIR", TextKey{"CliRecoverOptTo"}},
    {"--mode MODE", TextKey{"CliRecoverOptMode"}},
    {"--partition N", TextKey{"CliRecoverOptPartition"}},
    {"--find PATTERN", TextKey{"CliRecoverOptFind"}},
    {"--deleted-only", TextKey{"CliRecoverOptDeletedOnly"}},
    {"--overwrite", TextKey{"CliRecoverOptOverwrite"}},
    {"--skip", TextKey{"CliRecoverOptSkip"}},
    {"--on-read-error P", TextKey{"CliRecoverOptReadError"}},
    {"--dry-run", TextKey{"CliRecoverOptDryRun"}},
    {"--null", TextKey{"CliRecoverOptNull"}},
    {"--json", TextKey{"CliRecoverOptJson"}},
    {"--report FILE", TextKey{"CliRecoverOptReport"}},
    {"--resume FILE", TextKey{"CliOptResume"}},
    {"--all-or-nothing", TextKey{"CliRecoverOptAllOrNothing"}},
    {"--no-videos", TextKey{"CliOptNoVideos"}},
    {"--types LIST", TextKey{"CliOptTypes"}},
    {"--no-carve", TextKey{"CliOptNoCarve"}},
};
constexpr TextKey kRecoverNotes[] = {TextKey{"CliRecoverTimes"}, TextKey{"CliNamesEscaped"}, TextKey{"CliRecoverExit"}};

}  // namespace

// In the synopsis, "|" joins options that exclude one another, and --null is nested inside the
// --dry-run brackets because it is accepted only there.
const CommandHelp kRecoverHelp = {"recover SOURCE --to DIR [--mode MODE] [--partition N]\n"
                                  "[--find PATTERN] [--deleted-only] [--overwrite|--skip]\n"
                                  "[--on-read-error clear|keep|all] [--dry-run [--null]]\n"
                                  "[--json] [--report FILE] [--resume FILE]\n"
                                  "[--all-or-nothing] [--no-videos]\n"
                                  "[--types LIST|--no-carve]",
                                  kRecoverAbout, kRecoverOptions, kRecoverNotes};

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The options recover accepts; the second field is true for those that take a value, such as --to
// DIR or --report FILE.
constexpr OptionRule kOptions[] = {
    {"--to", true},       {"--mode", true},       {"--find", true},         {"--deleted-only"},
    {"--overwrite"},      {"--skip"},             {"--on-read-error", true}, {"--dry-run"},
    {"--null"},           {"--json"},             {"--report", true},  {"--partition", true},
    kResumeOption,
    {"--no-videos"},      {"--all-or-nothing"},   {"--types", true},        {"--no-carve"},
};
// Problems listed in the text summary; the JSON object holds all that were kept.
constexpr size_t kProblemsShown = 20;

// Everything recover was asked for, on top of the shared ScanChoice (source, partition, mode,
// videos). By default a file already in the target is skipped and read errors follow ClearFile.
struct RecoverOptions : ScanChoice {
  fs::path target;
  std::string find;
  bool deletedOnly = false;
  ExistsPolicy exists = ExistsPolicy::Skip;
  ReadErrorPolicy readErrors = ReadErrorPolicy::ClearFile;
  bool dryRun = false;
  // NUL-ended dry-run listing; accepted only with --dry-run and without --json.
  bool null = false;
  bool json = false;
  // Empty unless --report was given; never set in a dry run.
  std::optional<fs::path> report;
  SavedScanOptions saves;
  bool allOrNothing = false;
};

// Returns nothing, with the exit status stored in *status, when a required option is missing, two
// options conflict or a value is unusable; every usage failure here ends with a pointer to
// recover's help.
std::optional<RecoverOptions> ParseOptions(const std::vector<std::string>& args, int* status) {
  auto parsed = ParseCommandLine(args, kOptions, "recover", status);
  if (!parsed) return std::nullopt;
  auto fail = [&](const std::string& message) {
    *status = Fail(kExitUsage, message + " " + SeeHelp("recover"));
    return std::nullopt;
  };
  auto choice = ParseScanChoice(*parsed, "recover", status);
  if (!choice) return std::nullopt;
  RecoverOptions options;
  static_cast<ScanChoice&>(options) = std::move(*choice);
  const std::string* target = parsed->Value("--to");
  // --to is required and may not be an empty string.
  if (!target || target->empty()) return fail(GetText("CliRecoverNeedsTo"));
  options.target = *target;
  if (const std::string* find = parsed->Value("--find")) {
    TerminalChannel terminal;
    // An empty pattern, or one CheckKeywordText rejects, is refused before any scan starts.
    if (find->empty() || !CheckKeywordText(*find, terminal)) return fail(FormatText(GetText("CliUnusableFind"), {std::string_view(*find)}));
    options.find = *find;
  }
  options.deletedOnly = parsed->Has("--deleted-only");
  // Both --overwrite and --skip together is a usage error; --skip alone simply keeps the default
  // Skip policy.
  if (parsed->Has("--overwrite") && parsed->Has("--skip")) return fail(GetText("CliOverwriteOrSkip"));
  if (parsed->Has("--overwrite")) options.exists = ExistsPolicy::Overwrite;
  // Exactly "clear", "keep" or "all" is accepted; any other word is a usage error.
  if (const std::string* policy = parsed->Value("--on-read-error")) {
    if (*policy == "clear") options.readErrors = ReadErrorPolicy::ClearFile;
    else if (*policy == "keep") options.readErrors = ReadErrorPolicy::KeepPartial;
    else if (*policy == "all") options.readErrors = ReadErrorPolicy::ReadAll;
    else return fail(FormatText(GetText("CliUnknownReadErrorPolicy"), {std::string_view(*policy)}));
  }
  options.dryRun = parsed->Has("--dry-run");
  options.null = parsed->Has("--null");
  options.json = parsed->Has("--json");
  options.allOrNothing = parsed->Has("--all-or-nothing");
  // --null only changes the dry-run listing, which --json output replaces, so it needs --dry-run
  // and no --json.
  if (options.null && (!options.dryRun || options.json)) return fail(GetText("CliNullNeedsDryRun"));
  if (const std::string* report = parsed->Value("--report")) {
    // A report cannot be combined with a dry run.
    if (options.dryRun) return fail(GetText("CliReportNotDryRun"));
    options.report = *report;
  }
  auto saves = ParseSavedScanOptions(*parsed, "recover", status);
  if (!saves) return std::nullopt;
  options.saves = std::move(*saves);
  return options;
}

// The share of a total, clamped to [0, 1], with a total of zero counting as finished: 30 of 120
// gives 0.25, 150 of 120 gives 1.0, 0 of 0 gives 1.0.
double Fraction(uint64_t done, uint64_t total) {
  return total == 0 ? 1.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
}

// Elapsed seconds on the steady clock, as a fractional double.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the scan with a progress bar; false when it did not run to its end.
// While it runs the bar counts the files found by their signatures; its
// last drawing counts every file the scan found, as the summary does.
bool Scan(ScanSession& session, CliFrontEnd& frontEnd, const DiskInfo& device, RecoveryMode mode,
          const ResultSet& results, const std::atomic<bool>& interrupted) {
  ProgressLine progress;
  const Clock::time_point started = Clock::now();
  // The latest figures the scan reported; show() draws from them both while the scan runs and for
  // the final drawing.
  DeepScanStatus last;
  auto show = [&](uint64_t found) {
    // Clamping keeps a count that runs past the total from overrunning the bar and the rate.
    const uint64_t done = std::min(last.sectorsDone, last.totalSectors);
    const double seconds = SecondsSince(started);
    // A log line is passed only once the total sector count is known; before that it is empty.
    progress.Show(ProgressBar(GetText("CliScanBar"), Fraction(done, last.totalSectors),
                              RateText(done * kSectorSize, last.totalSectors * kSectorSize, seconds) + "  " +
                                  FormatText(GetText("CliFoundSoFar"), {found}),
                              TerminalColumns()),
                  last.totalSectors ? ScanLogLine(last, found, seconds) : std::string());
  };
  const std::optional<JobFinished> finished =
      RunCommandScan(session, frontEnd, device, mode, interrupted, [&](const JobProgress& figures) {
        last = figures.deepScan;
        show(last.fileHits);
      });
  const bool completed = finished && finished->outcome == JobOutcome::Completed;
  // Only a completed scan is redrawn with the count of every file found, so its last bar agrees
  // with the summary.
  if (completed) show(FoundFileCount(results));
  // The progress line is ended whether or not the scan completed.
  progress.Done();
  return completed;
}

// Passes each file on to the report and, in a dry run, keeps its path.
class SaveWatch final : public SaveObserver {
 public:
  explicit SaveWatch(DfxmlReport* report) : report_(report) {}
  // Called once per file the saver reports; in a dry run the WouldWrite outcomes collect
  // savedPath, which PrintPlanned and PrintJson later join to the save folder.
  void FileDone(const SavedFile& file) override {
    if (report_) report_->FileDone(file);
    if (file.outcome == FileOutcome::WouldWrite) planned.push_back(file.savedPath);
  }
  // Paths in the order the saver reported them, joined to the save folder only when printed.
  std::vector<fs::path> planned;

 private:
  DfxmlReport* report_;
};

// Runs the save with a progress bar; the user may stop it.
void Save(SaveRun& run, CliFrontEnd& frontEnd, bool dryRun, const std::atomic<bool>& interrupted) {
  ProgressLine progress;
  const Clock::time_point started = Clock::now();
  // Starts from the job's current progress so a redraw before any event still has figures.
  SavingStatus last = run.job().Progress().saving;
  // WatchJob returns once the job has ended; each ProgressChanged event replaces last, and every
  // redraw draws from it.
  WatchJob(
      run.job(), frontEnd, interrupted,
      [&](const Event& event) {
        if (const auto* changed = std::get_if<ProgressChanged>(&event)) last = changed->progress.saving;
      },
      [&] {
        // A dry run shows its own bar label.
        const std::string label = GetText(dryRun ? "CliPlanBar" : "CliSaveBar");
        const double fraction = Fraction(last.bytesWritten, last.totalBytes);
        const std::string details =
            RateText(last.bytesWritten, last.totalBytes, SecondsSince(started)) + "  " +
            FormatText(GetText("CliFilesOf"), {uint64_t{last.savedFiles}, uint64_t{last.totalFiles}});
        progress.Show(ProgressBar(label, fraction, details, TerminalColumns()),
                      last.totalFiles ? LogLine(label, fraction, details) : std::string());
      });
  // Waiting on the run after the watch lets RunRecover read the saver and its summary once Save
  // returns.
  run.Wait();
  progress.Done();
}

// What Report prints. It holds references to the options and device, so it lives no longer than
// RunRecover's copies of them; summary, folder and planned paths are filled only once a save ran.
struct Outcome {
  const RecoverOptions& options;
  const DiskInfo& device;
  SaveTotals found;
  const SaveSummary* summary = nullptr;  // none when nothing was saved
  fs::path saveFolder;
  std::vector<fs::path> planned;
  std::string reportError;
  double scanSeconds = 0;
  double saveSeconds = 0;
};

// The text summary to out: source and mode, the files found, then, only when a save ran, the
// folder, counts, per-catalogue tallies, at most kProblemsShown problems, read errors, stops,
// timings and the report's state. Every found or user-given text passes through TerminalText.
void PrintText(const Outcome& o, FILE* out) {
  auto line = [out](TextKey key, std::initializer_list<TextArg> args) {
    std::fprintf(out, "%s\n", FormatText(GetText(key), args).c_str());
  };
  auto indented = [out](const std::string& text) { std::fprintf(out, "  %s\n", text.c_str()); };
  line(TextKey{"CliRecoverSource"}, {std::string_view(TerminalText(o.options.source)),
                            std::string_view(RecoveryModeName(o.device.recoveryMode))});
  // The found line names the pattern and the deleted-only note when they narrowed the choice.
  std::string found = FormatText(GetText("CliFilesAndSize"), {o.found.files, std::string_view(SizeText(o.found.bytes))});
  if (!o.options.find.empty())
    found += " " + FormatText(GetText("CliMatching"), {std::string_view(TerminalText(o.options.find))});
  if (o.options.deletedOnly) found += GetText("CliDeletedOnesOnly");
  line(TextKey{"CliFound"}, {std::string_view(found)});
  // With no summary (nothing was found to save) the text ends after the found line.
  if (!o.summary) return;
  const SaveSummary& s = *o.summary;
  line(TextKey{"CliSaveFolder"}, {std::string_view(TerminalText(o.saveFolder.string()))});
  if (o.options.dryRun) {
    line(TextKey{"CliWouldWrite"}, {s.wouldWrite});
  } else {
    // Saved counts whole and partial files together; the whole-files line subtracts withGaps,
    // which are counted within saved.
    line(TextKey{"CliSaved"}, {std::string_view(FormatText(GetText("CliFilesAndSize"),
                                                  {s.saved + s.partial, std::string_view(SizeText(s.bytesWritten))}))});
    line(TextKey{"CliSavedWhole"}, {s.saved - s.withGaps});
    if (s.withGaps) line(TextKey{"CliSavedWithGaps"}, {s.withGaps});
    for (const CatalogueTally& tally : s.catalogues)
      indented(TerminalText(tally.label) + ": " +
               FormatText(GetText("CliFilesAndSize"), {tally.files, std::string_view(SizeText(tally.bytes))}));
  }
  if (s.skipped) line(TextKey{"CliKeptAlreadyThere"}, {s.skipped});
  // Files not saved whole, with the total before its three parts: 2 failed, 1 partial and 0
  // emptied show as 3.
  const uint64_t notWhole = s.failed + s.partial + s.emptied;
  if (notWhole) line(TextKey{"CliNotSavedWhole"}, {notWhole, s.failed, s.partial, s.emptied});
  if (s.notTried) line(TextKey{"CliNotTried"}, {s.notTried});
  // The summary may keep fewer problems than problemCount; the extra line counts from
  // problemCount, so 25 problems show 20 lines and 5 more.
  for (size_t i = 0; i < std::min(s.problems.size(), kProblemsShown); ++i)
    indented(TerminalText(s.problems[i].first) + ": " + TerminalText(s.problems[i].second));
  if (s.problemCount > kProblemsShown)
    indented(FormatText(GetText("CliMoreProblems"), {uint64_t{s.problemCount - kProblemsShown}}));
  if (s.failedReads) line(TextKey{"CliSaveReadErrors"}, {uint64_t{s.failedReads}, s.zeroedSectors, s.filesWithZeros});
  if (s.timesNotSet) line(TextKey{"CliTimesNotSet"}, {s.timesNotSet});
  if (s.stoppedByUser) line(TextKey{"CliSaveStoppedByUser"}, {});
  if (!s.targetFailure.empty()) line(TextKey{"CliSaveStopped"}, {std::string_view(TerminalText(s.targetFailure))});
  // The save rate is in megabytes (10^6 bytes) per second, and 0 when no save time was measured,
  // so nothing is divided by zero.
  line(TextKey{"CliRecoverTime"}, {o.scanSeconds, o.saveSeconds,
                          o.saveSeconds > 0 ? static_cast<double>(s.bytesWritten) / 1e6 / o.saveSeconds : 0.0});
  if (o.options.report) {
    if (o.reportError.empty())
      line(TextKey{"CliReport"}, {std::string_view(TerminalText(o.options.report->string()))});
    else
      line(TextKey{"CliReportNotWritten"}, {std::string_view(TerminalText(o.reportError))});
  }
}

std::string JsonNumber(uint64_t value) { return std::to_string(value); }

// Builds one JSON object as a string and writes it to stdout as a single line. Unlike the text, it
// lists every problem the summary kept, and a dry run adds the full planned paths under
// wouldWrite.
void PrintJson(const Outcome& o) {
  std::string j = "{\"source\": " + JsonString(o.options.source) +
                  ", \"mode\": " + JsonString(RecoveryModeName(o.device.recoveryMode)) +
                  ", \"dryRun\": " + (o.options.dryRun ? "true" : "false") +
                  ", \"found\": {\"files\": " + JsonNumber(o.found.files) + ", \"bytes\": " + JsonNumber(o.found.bytes) + "}";
  // Every field after found appears only when a save ran.
  if (o.summary) {
    const SaveSummary& s = *o.summary;
    j += ", \"folder\": " + JsonString(o.saveFolder.string());
    j += ", \"saved\": {\"files\": " + JsonNumber(s.saved + s.partial) + ", \"bytes\": " + JsonNumber(s.bytesWritten) + "}";
    j += ", \"whole\": " + JsonNumber(s.saved - s.withGaps) + ", \"withGaps\": " + JsonNumber(s.withGaps) +
         ", \"partial\": " + JsonNumber(s.partial) +
         ", \"emptied\": " + JsonNumber(s.emptied) + ", \"skipped\": " + JsonNumber(s.skipped) +
         ", \"failed\": " + JsonNumber(s.failed) + ", \"notTried\": " + JsonNumber(s.notTried);
    j += ", \"catalogues\": [";
    for (size_t i = 0; i < s.catalogues.size(); ++i)
      j += (i ? ", " : "") + std::string("{\"label\": ") + JsonString(s.catalogues[i].label) +
           ", \"files\": " + JsonNumber(s.catalogues[i].files) + ", \"bytes\": " + JsonNumber(s.catalogues[i].bytes) + "}";
    j += "], \"problems\": [";
    for (size_t i = 0; i < s.problems.size(); ++i)
      j += (i ? ", " : "") + std::string("{\"path\": ") + JsonString(s.problems[i].first) +
           ", \"reason\": " + JsonString(s.problems[i].second) + "}";
    j += "], \"problemCount\": " + JsonNumber(s.problemCount);
    j += ", \"readErrors\": {\"failedReads\": " + JsonNumber(s.failedReads) + ", \"zeroedSectors\": " +
         JsonNumber(s.zeroedSectors) + ", \"filesWithZeros\": " + JsonNumber(s.filesWithZeros) + "}";
    j += ", \"timesNotSet\": " + JsonNumber(s.timesNotSet);
    j += ", \"stopped\": " + std::string(s.stoppedByUser ? "true" : "false");
    j += ", \"targetFailure\": " + (s.targetFailure.empty() ? std::string("null") : JsonString(s.targetFailure));
    char seconds[96];
    std::snprintf(seconds, sizeof seconds, ", \"seconds\": {\"scan\": %.3f, \"save\": %.3f}", o.scanSeconds, o.saveSeconds);
    j += seconds;
    if (o.options.dryRun) {
      j += ", \"wouldWrite\": [";
      for (size_t i = 0; i < o.planned.size(); ++i) j += (i ? ", " : "") + JsonString((o.saveFolder / o.planned[i]).string());
      j += "]";
    }
  }
  // The report fields appear whenever --report was given, even when nothing was found; reportError
  // is null unless finishing the report failed.
  if (o.options.report)
    j += ", \"report\": " + JsonString(o.options.report->string()) +
         ", \"reportError\": " + (o.reportError.empty() ? std::string("null") : JsonString(o.reportError));
  std::fputs((j + "}\n").c_str(), stdout);
}

// The files a dry run would write, one per line (escaped) or NUL-ended.
void PrintPlanned(const Outcome& o) {
  for (const fs::path& path : o.planned) {
    const std::string full = (o.saveFolder / path).string();
    if (o.options.null) {
      // Writing size() + 1 bytes includes the string's terminating NUL as the separator, so a name
      // holding a newline still reads as one entry.
      std::fwrite(full.c_str(), 1, full.size() + 1, stdout);
    } else {
      // Otherwise one path per line, escaped for the terminal.
      std::fprintf(stdout, "%s\n", TerminalText(full).c_str());
    }
  }
}

void Report(const Outcome& outcome) {
  // JSON replaces both the planned listing and the text summary.
  if (outcome.options.json) return PrintJson(outcome);
  if (outcome.options.dryRun) {
    PrintPlanned(outcome);
    // The listing owns stdout; the summary goes beside it.
    return PrintText(outcome, stderr);
  }
  // A real save prints its summary to stdout.
  PrintText(outcome, stdout);
}

}  // namespace

// Checks everything that can fail early (options, device, mode, target folder, report), then
// scans, narrows by --find and --deleted-only, checks room, saves and reports. Exit:
// InterruptedStatus after Ctrl-C, kExitFailed for a failed scan, target, stop or report,
// kExitIncomplete when any file was not saved whole, otherwise kExitOk, including when nothing was
// found.
int RunRecover(const std::vector<std::string>& args) {
  int status = kExitOk;
  const auto options = ParseOptions(args, &status);
  if (!options) return status;
  std::string error;
  auto device = DeviceToScan(options->source, options->partition, &error);
  if (!device) return Fail(kExitFailed, options->source + ": " + error);
  // A mode the device cannot be scanned in ends with kExitFailed; no message is added here.
  if (!CheckScanMode(*device, options->mode)) return kExitFailed;
  // Refused before the scan, so a long scan is not wasted on a folder that
  // cannot take its files.
  if (SavesOntoScannedDevice(options->target, *device))
    return Fail(kExitFailed, options->target.string() + ": " + GetText("SaveDirInRecoverPart") + " " +
                                 GetText("CliTargetOnSource"));
  // Likewise a folder that cannot be made or written: the real reason now,
  // not an error after the scan.
  bool targetExists = false;
  // A nonzero value is an errno code; an existing folder, or ENOTDIR, picks the cannot-save-there
  // text, and any other code the cannot-make-folder text.
  if (const int problem = TargetFolderError(options->target, &targetExists))
    return Fail(kExitFailed, options->target.string() + ": " +
                                 FormatText(GetText(targetExists || problem == ENOTDIR ? "CliCannotSaveThere"
                                                                                       : "CliCannotMakeFolder"),
                                            {std::string_view(std::strerror(problem))}));
  std::unique_ptr<DfxmlReport> report;
  if (options->report) {
    // The report may not land on the scanned device either; the path is made absolute so that a
    // bare file name is checked against the current folder.
    if (SavesOntoScannedDevice(fs::absolute(*options->report).parent_path(), *device))
      return Fail(kExitFailed, options->report->string() + ": " + GetText("SaveDirInRecoverPart"));
    report = std::make_unique<DfxmlReport>(
        *options->report, DfxmlSource{"vorsa-cli", kProgramVersion, "vorsa-cli recover " + options->source,
                                      device->openPath, device->diskSectorCount * kSectorSize});
    // The report is opened before the scan, so an unwritable report file fails before any time is
    // spent scanning.
    if (!report->Open(&error)) return Fail(kExitFailed, FormatText(GetText("CliCannotWriteReport"), {std::string_view(error)}));
  }

  // The flag Ctrl-C sets; both the scan and the save watch it.
  const std::atomic<bool>& interrupted = StopOnInterrupt();
  CliFrontEnd frontEnd;
  ScanParts scan;
  ResultSet& results = scan.results;
  ScanHooks hooks = ScanPartsHooks(scan, options->videos);
  SavedScanRun saves;
  // A local copy of the mode, which is what Prepare and the scan are given.
  RecoveryMode mode = options->mode;
  // Prepare sets up the saved-scan options against the hooks; on failure the status it stored is
  // returned.
  if (!saves.Prepare(options->saves, *device, mode, hooks, &status)) return status;
  ApplyCarvedTypes(*options);
  // The session takes the hooks by move, so Prepare has to run on them before this line.
  ScanSession session(std::move(hooks), &frontEnd);
  const Clock::time_point scanStarted = Clock::now();
  const bool scanned = Scan(session, frontEnd, *device, mode, results, interrupted);
  const double scanSeconds = SecondsSince(scanStarted);
  // The device takes the mode the session actually ran in, so the summary names that mode rather
  // than the one asked for.
  device->recoveryMode = session.device().recoveryMode;
  // A scan that did not complete saves nothing: Ctrl-C gives the interrupt status, and any other
  // end gives kExitFailed.
  if (!scanned) return Fail(interrupted ? InterruptedStatus() : kExitFailed, GetText("CliNothingSaved"));

  if (!options->find.empty()) {
    // Size and the upper time bounds are set to their maximum so that only the keywords narrow the
    // search.
    SearchFilter filter;
    filter.keywords = options->find;
    filter.maxSizeKiB = UINT32_MAX;
    filter.createdTo = filter.modifiedTo = UINT32_MAX;
    results.SetSearchFilter(filter);
    // Nothing matching leaves every node hidden: nothing is checked.
    results.SetViewCode(kViewSearchResult);
    results.ApplySearch();
  }
  // CheckFilesToRecover checks the files to save (only deleted ones when asked) and returns their
  // count and bytes; SaveRun later saves exactly what is checked.
  Outcome outcome{*options, *device, CheckFilesToRecover(results, options->deletedOnly)};
  outcome.scanSeconds = scanSeconds;
  // Nothing to save is not an error: the summary shows zero found and the exit is kExitOk.
  if (outcome.found.files == 0) {
    Report(outcome);
    return kExitOk;
  }
  if (!options->dryRun) {
    // Room is checked only for a real save, since a dry run writes no file data.
    if (auto problem = SaveFolderProblem(options->target, *device, outcome.found.bytes)) {
      const std::optional<uint64_t> free = FreeBytesAt(options->target);
      // Too little room: what fits is saved, in order, unless the user
      // wants all or nothing.
      if (options->allOrNothing || !free || *problem != GetText("SavePartSmall"))
        return Fail(kExitFailed, options->target.string() + ": " + *problem + " " +
                                     FormatText(GetText("CliChooseFewer"), {std::string_view(SizeText(outcome.found.bytes))}));
      // The user is told the save will stop short, and the save then goes on.
      Tell(options->target.string() + ": " +
           FormatText(GetText("CliTargetTooSmall"),
                      {std::string_view(SizeText(*free)), std::string_view(SizeText(outcome.found.bytes))}));
    }
  }

  SaveJob job;
  job.targetFolder = options->target;
  job.exists = options->exists;
  job.readErrors = options->readErrors;
  job.dryRun = options->dryRun;
  // Digests are computed only when a report will record them.
  job.digests = report != nullptr;
  SaveWatch watch(report.get());
  SaveEnvironment environment;
  environment.observer = &watch;
  const Clock::time_point saveStarted = Clock::now();
  // SaveRun saves the checked files and reports each one to watch.
  SaveRun run(results, job, SaveCommand::Checked, environment, &frontEnd);
  Save(run, frontEnd, job.dryRun, interrupted);
  const FileSaver& saver = run.saver();
  outcome.saveSeconds = SecondsSince(saveStarted);
  // A report that cannot be finished is kept as an error, and that makes the exit kExitFailed.
  if (report && !report->Finish(&error)) outcome.reportError = error;
  // The summary lives inside the saver, owned by run, which lasts to the end of this function.
  outcome.summary = &saver.summary();
  outcome.saveFolder = saver.saveFolder();
  outcome.planned = std::move(watch.planned);
  Report(outcome);

  const SaveSummary& summary = saver.summary();
  // A save stopped by Ctrl-C gives the interrupt status, after the summary has already been
  // printed.
  if (summary.stoppedByUser && interrupted) return InterruptedStatus();
  if (!summary.targetFailure.empty() || summary.stoppedByUser || !outcome.reportError.empty()) return kExitFailed;
  // withGaps and notTried count as well, so a file with zeroed gaps or a file never tried makes
  // the run incomplete.
  const bool whole = summary.failed + summary.partial + summary.emptied + summary.withGaps + summary.notTried == 0;
  return whole ? kExitOk : kExitIncomplete;
}

}  // namespace vorsa::cli
