// vorsa-cli clone: a failing device copied into an image file, its bad areas
// read again in ever smaller pieces, with a map to go on from after a stop.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/job_watch.h"
#include "cli/terminal.h"
#include "device/source_info.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"
#include "persist/disk_clone.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

const char kCloneUsage[] =
    "usage: vorsa-cli clone SOURCE --to IMAGE [--map FILE] [--retries N] [--reverse]\n"
    "                       [--range FIRST:COUNT] [--deadline SECONDS]\n"
    "\n"
    "Copies SOURCE (a disk, a partition or an image file, only ever read) into\n"
    "the file IMAGE, which holds each byte at its own offset and is exactly as\n"
    "large as SOURCE. What reads well is copied first, in 8 MiB chunks; what\n"
    "failed is read again in 1 MiB, then 64 KiB, then single-sector pieces, so\n"
    "that only the sectors that cannot be read stay zero. Scan the image\n"
    "afterwards with 'vorsa-cli scan IMAGE'.\n"
    "\n"
    "A map records the state of every area in GNU ddrescue's mapfile format\n"
    "(ddrescuelog reads it). It is saved at least every 30 seconds and at the\n"
    "end, after the image is flushed. Ctrl-C stops the clone and leaves the\n"
    "map; the same command run again goes on from it and never reads an area\n"
    "that was copied.\n"
    "\n"
    "  --to IMAGE           the image file; not on the device being cloned\n"
    "  --map FILE           the map (default IMAGE.map); an image without its\n"
    "                       map is never overwritten\n"
    "  --retries N          read the bad sectors N more times at the end\n"
    "  --reverse            make those passes run from the end backwards\n"
    "  --range FIRST:COUNT  copy only COUNT sectors from sector FIRST, counted\n"
    "                       from the start of SOURCE\n"
    "  --deadline SECONDS   give up a read that takes longer (default 8)\n"
    "\n"
    "Sectors are 512 bytes; numbers may be decimal or 0x-prefixed hex.\n"
    "Exit status: 0 cloned (bad sectors are counted, not fatal), 1 the clone\n"
    "could not start or was cut short (the source went away, the image's disk\n"
    "filled up), 2 bad arguments, 130 stopped by Ctrl-C.\n";

namespace {

struct CloneCommand {
  std::string source;
  std::filesystem::path image;
  std::filesystem::path map;
  std::optional<SectorRange> range;
  CloneOptions options;
};

// The longest deadline taken: a day, far beyond any device's own timeouts.
constexpr double kLongestDeadline = 86400;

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
  if (!values.contains("--to")) return fail("no --to IMAGE given (see vorsa-cli clone --help)");
  command.image = values.at("--to");
  if (values.contains("--map")) command.map = values.at("--map");
  if (auto it = values.find("--retries"); it != values.end()) {
    const std::string& text = it->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), command.options.retries);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
      return fail("--retries takes a number of passes, not '" + text + "'");
  }
  if (auto it = values.find("--range"); it != values.end()) {
    command.range = ParseSectorRange(it->second);
    if (!command.range)
      return fail("malformed --range '" + it->second + "': expected FIRST:COUNT in sectors, COUNT at least 1");
  }
  if (auto it = values.find("--deadline"); it != values.end()) {
    const std::string& text = it->second;
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(seconds > 0) ||
        seconds > kLongestDeadline)
      return fail("--deadline takes seconds above 0, up to " + std::to_string(static_cast<int>(kLongestDeadline)) +
                  ", not '" + text + "'");
    command.options.readDeadline =
        std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  }
  return command;
}

const char* PhaseName(ClonePhase phase) {
  switch (phase) {
    case ClonePhase::Copying: return "copying 8 MiB chunks";
    case ClonePhase::CopyingRest: return "copying the rest in 1 MiB pieces";
    case ClonePhase::Trimming: return "reading failed areas in 64 KiB pieces";
    case ClonePhase::Scraping: return "reading failed areas sector by sector";
    case ClonePhase::Retrying: return "retrying bad sectors, pass";
    case ClonePhase::Finished: return "finished";
  }
  return "";
}

std::string Clock(uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return text;
}

double Percent(uint64_t part, uint64_t whole) {
  return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 100.0;
}

// The two live lines: where the clone stands, and how the device reads.
std::string ProgressText(const CloneStatus& s, double seconds) {
  std::string phase = PhaseName(s.phase);
  if (s.phase == ClonePhase::Retrying) phase += " " + std::to_string(s.retryPass);
  const double rate = seconds > 0 ? static_cast<double>(s.bytesReadThisRun) / seconds : 0;
  // Time left is known while there is untried data to copy at that rate.
  const bool copying = s.phase == ClonePhase::Copying || s.phase == ClonePhase::CopyingRest;
  const std::string left =
      copying && rate > 0 ? Clock(static_cast<uint64_t>(static_cast<double>(s.untriedBytes) / rate)) : "-";
  char line[512];
  std::snprintf(line, sizeof line,
                "%s: rescued %s of %s (%.1f %%)\n"
                "bad areas %llu, bad %s, %.1f MB/s, last good read %llu s ago, time left %s%s",
                phase.c_str(), SizeText(s.rescuedBytes).c_str(), SizeText(s.rangeBytes).c_str(),
                Percent(s.rescuedBytes, s.rangeBytes), static_cast<unsigned long long>(s.badAreas),
                SizeText(s.failedBytes).c_str(), rate / 1e6, static_cast<unsigned long long>(s.secondsSinceGoodRead),
                left.c_str(), s.deviceNotAnswering ? "\nthe device does not answer: waiting for it" : "");
  return line;
}

void PrintSummary(const CloneStatus& s, const std::filesystem::path& image, const std::filesystem::path& map,
                  double seconds) {
  std::printf("image: %s\nmap: %s\n", image.c_str(), map.c_str());
  std::printf("bytes cloned: %llu of %llu\n", static_cast<unsigned long long>(s.rescuedBytes),
              static_cast<unsigned long long>(s.rangeBytes));
  std::printf("bad sectors: %llu (%llu bytes)\n", static_cast<unsigned long long>(s.badSectorBytes / kSectorSize),
              static_cast<unsigned long long>(s.badSectorBytes));
  std::printf("bytes in failed reads, not yet read sector by sector: %llu\n",
              static_cast<unsigned long long>(s.failedBytes - s.badSectorBytes));
  std::printf("bytes not tried: %llu\n", static_cast<unsigned long long>(s.untriedBytes));
  std::printf("areas of failed reads: %llu\n", static_cast<unsigned long long>(s.badAreas));
  std::printf("first-pass chunks: %llu read, %llu failed, of %llu\n", static_cast<unsigned long long>(s.chunksRead),
              static_cast<unsigned long long>(s.chunksFailed), static_cast<unsigned long long>(s.totalChunks));
  std::printf("seconds: %.2f\nMB/s: %.1f\n", seconds,
              seconds > 0 ? static_cast<double>(s.bytesReadThisRun) / 1e6 / seconds : 0.0);
}

}  // namespace

int RunClone(const std::vector<std::string>& args) {
  int status = kExitOk;
  auto command = ParseOptions(args, &status);
  if (!command) return status;
  std::string error;
  auto source = DescribeScanSource(command->source, &error);
  if (!source) return Fail(kExitFailed, command->source + ": " + error);
  if (command->range && !SectorRange::Clamped(0, source->sectorCount).Contains(*command->range))
    return Fail(kExitUsage, "--range " + std::to_string(command->range->first()) + ":" +
                                std::to_string(command->range->count()) + " lies outside " + command->source + " (" +
                                std::to_string(source->sectorCount) + " sectors)");

  TerminalChannel terminal;
  bool imageWithoutMap = false;
  // Nobody is there to ask whether an image without its map may go: it stays.
  auto target = ChooseCloneTarget({*source, command->range, command->image, command->map}, terminal, &imageWithoutMap);
  if (!target) {
    if (imageWithoutMap)
      return Fail(kExitFailed, command->image.string() + " exists and no map of it was found: remove it, or name " +
                                   "its map with --map to go on with that clone");
    return kExitFailed;
  }
  const std::filesystem::path imagePath = target->imagePath;
  const std::filesystem::path mapPath = target->mapPath;
  if (target->resumed) std::fprintf(stderr, "vorsa-cli: going on from the map %s\n", mapPath.c_str());
  DiskClone clone(std::move(*target), command->options);
  if (!clone.Prepare()) {
    terminal.ShowMessage(clone.Result().error);
    return kExitFailed;
  }

  const std::atomic<bool>& interrupted = StopOnInterrupt();
  CliFrontEnd frontEnd;
  ScanSession session(clone.Hooks(), &frontEnd);
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  const ScanStart start = session.StartScan(clone.ScanDevice(), RecoveryMode::DeepScan);
  if (!start) {
    terminal.ShowMessage(GetText(start.refusal == ScanRefusal::Busy ? "WaitHandLastData" : "DevSizeErr"));
    return kExitFailed;
  }

  ProgressLine progress;
  std::optional<CloneStatus> figures;
  WatchJob(
      start.job, frontEnd, interrupted,
      [&](const Event& event) {
        if (const auto* changed = std::get_if<ProgressChanged>(&event)) {
          if (changed->progress.latest == StatusKind::CloneStatistics) figures = changed->progress.clone;
        } else if (const auto* ended = std::get_if<CloneEnded>(&event)) {
          progress.Done();
          figures.reset();
          terminal.ShowMessage(DiskClone::FinalMessage(*ended));
        }
      },
      [&] {
        if (figures) progress.Show(ProgressText(*figures, elapsed()));
      });
  session.Wait();
  progress.Done();

  const CloneResult result = clone.Result();
  PrintSummary(result.status, imagePath, mapPath, elapsed());
  switch (result.outcome) {
    case CloneOutcome::Finished: return kExitOk;
    case CloneOutcome::Failed: return kExitFailed;
    case CloneOutcome::Stopped: break;
  }
  return Fail(interrupted ? kExitInterrupted : kExitFailed, "clone stopped before the end; run the same command "
                                                            "again to go on from the map " + mapPath.string());
}

}  // namespace vorsa::cli
