// vorsa-cli clone: a failing device copied into an image file, its bad areas
// read again in ever smaller pieces, with a map to go on from after a stop.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/job_watch.h"
#include "cli/terminal.h"
#include "device/source_info.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"
#include "persist/disk_clone.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

namespace {

// The paragraphs, the option lines and the closing notes of "clone --help", as language-text keys
// that are resolved when shown.
constexpr TextKey kCloneAbout[] = {TextKey{"CliCloneAbout"}, TextKey{"CliCloneAboutMap"}};
constexpr HelpOption kCloneOptions[] = {
    {"--to IMAGE", TextKey{"CliCloneOptTo"}},
    {"--map FILE", TextKey{"CliCloneOptMap"}},
    {"--retries N", TextKey{"CliCloneOptRetries"}},
    {"--reverse", TextKey{"CliCloneOptReverse"}},
    {"--range FIRST:COUNT", TextKey{"CliCloneOptRange"}},
    {"--deadline SECONDS", TextKey{"CliCloneOptDeadline"}},
};
constexpr TextKey kCloneNotes[] = {TextKey{"CliSectorNumbers"}, TextKey{"CliCloneExit"}};

}  // namespace

const CommandHelp kCloneHelp = {"clone SOURCE --to IMAGE [--map FILE] [--retries N] [--reverse]\n"
                                "[--range FIRST:COUNT] [--deadline SECONDS]",
                                kCloneAbout, kCloneOptions, kCloneNotes};

namespace {

// `image` and `map` hold the paths as typed; ChooseCloneTarget decides the paths actually used.
struct CloneCommand {
  std::string source;
  std::filesystem::path image;
  std::filesystem::path map;
  std::optional<SectorRange> range;
  CloneOptions options;
};

// The longest deadline taken: a day, far beyond any device's own timeouts.
constexpr double kLongestDeadline = 86400;

// "--reverse" is the one flag. Every occurrence is removed before parsing, so
// ParseSourceAndOptions can treat each remaining option as taking a value, and repeating
// "--reverse" is no error.
std::optional<CloneCommand> ParseOptions(std::vector<std::string> args, int* status) {
  CloneCommand command;
  // The one option without a value.
  const auto reverse = std::remove(args.begin(), args.end(), std::string("--reverse"));
  command.options.reverse = reverse != args.end();
  args.erase(reverse, args.end());
  auto parsed = ParseSourceAndOptions(args, {"--to", "--map", "--retries", "--range", "--deadline"}, "clone", status);
  if (!parsed) return std::nullopt;
  auto fail = [&](const std::string& message) {
    *status = Fail(kExitUsage, message);
    return std::nullopt;
  };
  command.source = parsed->source;
  const auto& values = parsed->values;
  if (!values.contains("--to")) return fail(GetText("CliCloneNeedsTo") + " " + SeeHelp("clone"));
  command.image = values.at("--to");
  if (values.contains("--map")) command.map = values.at("--map");
  if (auto it = values.find("--retries"); it != values.end()) {
    const std::string& text = it->second;
    // Decimal only, unlike ParseNumber. The whole text must be a number within the range of the
    // retries field's type.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), command.options.retries);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
      return fail(FormatText(GetText("CliBadRetries"), {std::string_view(text)}));
  }
  if (auto it = values.find("--range"); it != values.end()) {
    command.range = ParseSectorRange(it->second);
    if (!command.range)
      return fail(FormatText(GetText("CliMalformedRange"), {std::string_view("--range"), std::string_view(it->second)}));
  }
  // from_chars also accepts "inf" and "nan". inf fails the upper bound, and nan fails !(seconds >
  // 0), which is written that way so NaN is caught.
  if (auto it = values.find("--deadline"); it != values.end()) {
    const std::string& text = it->second;
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(seconds > 0) ||
        seconds > kLongestDeadline)
      return fail(FormatText(GetText("CliBadDeadline"), {static_cast<uint64_t>(kLongestDeadline), std::string_view(text)}));
    // Truncated to whole milliseconds with a floor of 1 ms: 2.5 gives 2500 ms, and 0.0004 gives 0
    // ms, which is raised to 1 ms.
    command.options.readDeadline =
        std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  }
  return command;
}

std::string PhaseName(const CloneStatus& s) {
  switch (s.phase) {
    case ClonePhase::Copying: return GetText("CliCloneCopying");
    case ClonePhase::CopyingRest: return GetText("CliCloneCopyingRest");
    case ClonePhase::Trimming: return GetText("CliCloneTrimming");
    case ClonePhase::Scraping: return GetText("CliCloneScraping");
    // Only the retrying phase carries a number, the pass it is on.
    case ClonePhase::Retrying: return FormatText(GetText("CliCloneRetrying"), {uint64_t{s.retryPass}});
    case ClonePhase::Finished: return GetText("CliCloneFinished");
  }
  // Reached only for a phase value outside the enum; it gives an empty name.
  return {};
}

// Hours are not wrapped at 24: 3725 seconds gives "1:02:05" and 90000 gives "25:00:00".
std::string Clock(uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return text;
}

// An empty whole counts as fully done, so a zero-byte range shows 100% rather than dividing by
// zero.
double Percent(uint64_t part, uint64_t whole) {
  return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 100.0;
}

// The two live lines: where the clone stands, and how the device reads.
std::string ProgressText(const CloneStatus& s, double seconds) {
  // Uses only the bytes read in this run, so data rescued by an earlier run that a map resumes
  // does not inflate the speed.
  const double rate = seconds > 0 ? static_cast<double>(s.bytesReadThisRun) / seconds : 0;
  // Time left is known while there is untried data to copy at that rate.
  const bool copying = s.phase == ClonePhase::Copying || s.phase == ClonePhase::CopyingRest;
  // Example: 2e9 untried bytes at 50e6 B/s gives 40 s, shown as "0:00:40". In the trimming,
  // scraping and retrying phases, or at a zero rate, "-" is shown instead.
  const std::string left =
      copying && rate > 0 ? Clock(static_cast<uint64_t>(static_cast<double>(s.untriedBytes) / rate)) : "-";
  std::string text = FormatText(GetText("CliCloneRescued"),
                                {std::string_view(PhaseName(s)), std::string_view(SizeText(s.rescuedBytes)),
                                 std::string_view(SizeText(s.rangeBytes)), Percent(s.rescuedBytes, s.rangeBytes)}) +
                     "\n" +
                     FormatText(GetText("CliCloneReading"),
                                {uint64_t{s.badAreas}, std::string_view(SizeText(s.failedBytes)), rate / 1e6,
                                 uint64_t{s.secondsSinceGoodRead}, std::string_view(left)});
  if (s.deviceNotAnswering) text += "\n" + GetText("CliDeviceNotAnswering");
  return text;
}

// Paths are escaped here because PrintLine prints raw. The failed-reads line subtracts the
// bad-sector bytes from the failed bytes, so it relies on failedBytes being at least
// badSectorBytes.
void PrintSummary(const CloneStatus& s, const std::filesystem::path& image, const std::filesystem::path& map,
                  double seconds) {
  PrintLine(GetText("CliCloneImage"), {std::string_view(TerminalText(image.string()))});
  PrintLine(GetText("CliCloneMap"), {std::string_view(TerminalText(map.string()))});
  PrintLine(GetText("CliBytesCloned"), {uint64_t{s.rescuedBytes}, uint64_t{s.rangeBytes}});
  PrintLine(GetText("CliBadSectors"), {uint64_t{s.badSectorBytes / kSectorSize}, uint64_t{s.badSectorBytes}});
  PrintLine(GetText("CliBytesInFailedReads"), {uint64_t{s.failedBytes - s.badSectorBytes}});
  PrintLine(GetText("CliBytesNotTried"), {uint64_t{s.untriedBytes}});
  PrintLine(GetText("CliFailedAreas"), {uint64_t{s.badAreas}});
  PrintLine(GetText("CliFirstPassChunks"), {uint64_t{s.chunksRead}, uint64_t{s.chunksFailed}, uint64_t{s.totalChunks}});
  PrintSpeed(seconds, static_cast<double>(s.bytesReadThisRun) / 1e6);
}

// "sdb.img" for /dev/sdb, "disk.img" for disk.img: a name for an image of
// `source` inside a folder.
std::string ImageNameFor(const std::string& source) {
  // Example: "/dev/sdb" gives "sdb.img" and "disk.img" stays as it is. A source with no file-name
  // part, such as one ending in '/', gives "disk.img".
  const std::filesystem::path name = std::filesystem::path(source).filename();
  if (name.empty()) return "disk.img";
  return name.extension() == ".img" ? name.string() : name.string() + ".img";
}

}  // namespace

// Steps run in order: parse the options, describe the source, check the range against its size,
// refuse a folder as image, choose the target (possibly resuming from a map), prepare the clone,
// run it as a scan job while showing live progress, then print the summary and turn the outcome
// into an exit status.
int RunClone(const std::vector<std::string>& args) {
  int status = kExitOk;
  auto command = ParseOptions(args, &status);
  if (!command) return status;
  std::string error;
  auto source = DescribeScanSource(command->source, &error);
  if (!source) return Fail(kExitFailed, command->source + ": " + error);
  // The range must lie wholly within sectors 0..sectorCount of the source; one that sticks out is
  // a usage error, not a failure.
  if (command->range && !SectorRange::Clamped(0, source->sectorCount).Contains(*command->range))
    return Fail(kExitUsage, RangeOutside("--range", *command->range, command->source, source->sectorCount));

  // A folder is no image: say which file to name instead of asking for the
  // folder to go.
  if (std::filesystem::is_directory(command->image))
    return Fail(kExitFailed, FormatText(GetText("CliImageIsFolder"),
                                        {std::string_view(command->image.string()),
                                         std::string_view((command->image / ImageNameFor(command->source)).string())}));

  TerminalChannel terminal;
  bool imageWithoutMap = false;
  // Nobody is there to ask whether an image without its map may go: it stays.
  auto target = ChooseCloneTarget({*source, command->range, command->image, command->map}, terminal, &imageWithoutMap);
  // When the target is refused for any reason other than an image without its map, RunClone
  // returns kExitFailed without adding a message of its own.
  if (!target) {
    if (imageWithoutMap)
      return Fail(kExitFailed, FormatText(GetText("CliImageWithoutMap"), {std::string_view(command->image.string())}));
    return kExitFailed;
  }
  // Copied before `target` is moved into DiskClone, because the summary and the stop message still
  // need both paths afterwards.
  const std::filesystem::path imagePath = target->imagePath;
  const std::filesystem::path mapPath = target->mapPath;
  if (target->resumed) Tell(FormatText(GetText("CliGoingOnFromMap"), {std::string_view(mapPath.string())}));
  DiskClone clone(std::move(*target), command->options);
  if (!clone.Prepare()) {
    terminal.ShowMessage(clone.Result().error);
    return kExitFailed;
  }

  // Taken before the job starts so Ctrl-C during the clone reaches WatchJob. The same flag later
  // picks exit 130 over 1.
  const std::atomic<bool>& interrupted = StopOnInterrupt();
  CliFrontEnd frontEnd;
  ScanSession session(clone.Hooks(), &frontEnd);
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  // The clone runs as a deep-scan job on a ScanSession driven by the clone's own hooks and device.
  // A Busy refusal and any other refusal show different texts.
  const ScanStart start = session.StartScan(clone.ScanDevice(), RecoveryMode::DeepScan);
  if (!start) {
    terminal.ShowMessage(GetText(start.refusal == ScanRefusal::Busy ? "WaitHandLastData" : "DevSizeErr"));
    return kExitFailed;
  }

  ProgressLine progress;
  std::optional<CloneStatus> figures;
  // The event callback only stores the latest clone statistics, and the second callback redraws
  // from them. Clearing them on CloneEnded stops the live lines before the summary.
  WatchJob(
      start.job, frontEnd, interrupted,
      [&](const Event& event) {
        if (const auto* changed = std::get_if<ProgressChanged>(&event)) {
          if (changed->progress.latest == StatusKind::CloneStatistics) figures = changed->progress.clone;
        } else if (std::holds_alternative<CloneEnded>(event)) {
          figures.reset();  // the summary follows
        }
      },
      [&] {
        if (figures) progress.Show(ProgressText(*figures, elapsed()));
      });
  // Waits for the session to end before Result is read. progress.Done closes the live lines first
  // so the summary starts on a clean line.
  session.Wait();
  progress.Done();

  const CloneResult result = clone.Result();
  PrintSummary(result.status, imagePath, mapPath, elapsed());
  if (!result.error.empty()) Tell(result.error);
  // Bad sectors get a separate notice with their count, size and the map path, even when the clone
  // finished.
  if (result.status.badSectorBytes > 0)
    Tell(FormatText(GetText("CloneBadSectors"), {result.status.badSectorBytes / kSectorSize,
                                                 std::string_view(SizeText(result.status.badSectorBytes)),
                                                 std::string_view(mapPath.string())}));
  // Finished gives 0 and Failed gives 1. Stopped falls through to name the map to go on from, with
  // 130 when interrupted and 1 otherwise.
  switch (result.outcome) {
    case CloneOutcome::Finished: return kExitOk;
    case CloneOutcome::Failed: return kExitFailed;
    case CloneOutcome::Stopped: break;
  }
  return Fail(interrupted ? kExitInterrupted : kExitFailed,
              FormatText(GetText("CliCloneStopped"), {std::string_view(mapPath.string())}));
}

}  // namespace vorsa::cli
