#include "cli/scan_run.h"

#include <chrono>
#include <variant>

#include "cli/terminal.h"
#include "device/disk_of.h"
#include "filesys/free_space.h"
#include "foundation/config.h"
#include "foundation/paths.h"
#include "foundation/texts.h"
#include "layout/volume_boot.h"
#include "scan/fragment_catalogues.h"
#include "scan/progress.h"

namespace vorsa::cli {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

CommandScan::CommandScan()
    : deepScan(DeepScanOptions{SoftCfgOn("ParseFileSys"), &diagnostics, &carving,
                               MakeOrphanRecordPartitions(&scanned, &diagnostics)}),
      videos(VideoOptionsFromConfig()) {}

ScanHooks CommandScanHooks(CommandScan& scan, const ScanChoice& choice) {
  ScanHooks hooks;
  hooks.processors.fileScan = {&scan.deepScan};
  // After the file scan's processor, so that the chunk's hits are stored
  // before the videos' join them, and ended before it, so that the carved
  // copies of the rebuilt videos are not listed again.
  if (!choice.videos) scan.videos.SetOptions(VideoFragmentOptions{false, false, false, {}});
  if (scan.videos.options().movies || scan.videos.options().streams) hooks.processors.fileScan.push_back(&scan.videos);
  const VideoOnly videoOnly = choice.videoOnly;
  VideoFragmentOptions only = VideoOptionsFromConfig();
  only.movies = videoOnly == VideoOnly::Movies;
  only.streams = videoOnly == VideoOnly::Streams;
  only.photos = only.movies;
  only.samples.sampleNal = true;
  scan.videosOnly.SetOptions(only);
  hooks.processors.movFragments = {&scan.videosOnly};
  hooks.processors.mtsFragments = {&scan.videosOnly};
  hooks.handlers.movFragRecovery = videoOnly == VideoOnly::Movies;
  hooks.handlers.mtsFragRecovery = videoOnly == VideoOnly::Streams;
  hooks.results = &scan.results;
  hooks.addRealPartitions = [&scan](const DiskInfo& scanned) {
    RealPartitionStep step;
    step.task = &scan.task;
    step.results = &scan.results;
    step.diagnostics = &scan.diagnostics;
    step.parseFileSystems = SoftCfgOn("ParseFileSys");
    scan.scanned = scanned;
    scan.results.ResetResults(false);
    scan.partitions = RunRealPartitionStep(step, scanned);
  };
  hooks.sources.freeSpace = [&scan](const DiskInfo& scanned) -> std::optional<FreeSpacePlan> {
    auto space = LoadVolumeFreeSpace(scanned, ParseJob{&scan.task, &scan.diagnostics, scanned.recoveryMode});
    if (!space) return std::nullopt;
    auto shared = std::make_shared<const VolumeFreeSpace>(std::move(*space));
    return FreeSpacePlan{shared->FreeChunks(kChunkSectors),
                         [shared](uint64_t sector, bool clusterAligned) { return shared->IsFreeSector(sector, clusterAligned); }};
  };
  hooks.saveFolderOnDevice = [](const DiskInfo& scanned) {
    return FolderIsOnDevice(OwnFilesFolder() / "ScanSave", scanned);
  };
  return hooks;
}

ScanSettings CommandScanSettings(const DiskInfo& device, RecoveryMode mode) {
  DiskInfo scanned = device;
  scanned.recoveryMode = SettleRecoveryMode(device, mode);
  ScanSettings settings = PrepareSettings(scanned, scanned.recoveryMode, nullptr);
  settings.hideKnownCarved |= 1;
  return settings;
}

std::string VideoSummaryLine(const CommandScan& scan) {
  const bool alone = scan.videosOnly.options().movies || scan.videosOnly.options().streams;
  const VideoFragments& videos = alone ? scan.videosOnly : scan.videos;
  if (!videos.options().movies && !videos.options().streams) return {};
  const VideoSummary& s = videos.summary();
  std::string line = FormatText(GetText("CliVideoSummary"),
                                {uint64_t{s.moovs}, uint64_t{s.movies}, uint64_t{s.damagedMovies}, uint64_t{s.runs},
                                 uint64_t{s.streams}, uint64_t{s.damagedStreams}});
  if (videos.options().photos) line += FormatText(GetText("CliVideoPhotos"), {uint64_t{s.photos}});
  return line;
}

void WaitShowingProgress(ScanSession& session, ScanTask& task, const std::atomic<bool>& interrupted) {
  ProgressLine progress;
  auto showStatus = [&] {
    StatusRecord record;
    if (!Status().TakeStatus(record)) return;
    if (auto* deep = std::get_if<DeepScanStatus>(&record))
      progress.Show(Lines(
          DeepScanLines(*deep, session.timing(), ReadSuccessText(session.readCounters()->failed(), session.readCounters()->total()))));
    else if (auto* parse = std::get_if<FileSystemStatus>(&record))
      progress.Show(Lines(FileSystemLines(*parse)));
    else if (auto* step = std::get_if<StepTextStatus>(&record))
      progress.Show(step->line1.empty() ? step->title : step->title + "\n" + step->line1);
    else if (auto* videos = std::get_if<VideoRebuildStatus>(&record))
      progress.Show(FormatText(GetText("CliVideoRebuildProgress"), {uint64_t{videos->rebuilt}, uint64_t{videos->total}}));
    else if (auto* runs = std::get_if<MtsScanStatus>(&record))
      progress.Show(FormatText(GetText("CliMtsScanProgress"),
                               {uint64_t{runs->runsFound}, runs->sectorsDone, runs->totalSectors}));
  };
  // The display changes five times a second; the end wakes the loop at once.
  do {
    if (interrupted) task.Set(RunState::StopRequested);
    showStatus();
  } while (!session.WaitFor(std::chrono::milliseconds(200)));
  session.Wait();
  showStatus();  // the scan's last record
  progress.Done();
}

}  // namespace vorsa::cli
