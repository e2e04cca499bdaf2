#include "cli/scan_run.h"

#include <chrono>
#include <cstdio>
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
                               MakeOrphanRecordPartitions(&scanned, &diagnostics)}) {}

ScanHooks CommandScanHooks(CommandScan& scan) {
  ScanHooks hooks;
  hooks.processors.fileScan = {&scan.deepScan};
  hooks.results = &scan.results;
  hooks.addRealPartitions = [&scan](ScanState& state) {
    RealPartitionStep step;
    step.task = &state.task();
    step.results = &scan.results;
    step.diagnostics = &scan.diagnostics;
    step.parseFileSystems = SoftCfgOn("ParseFileSys");
    scan.scanned = state.device;
    scan.results.ResetResults(false);
    scan.partitions = RunRealPartitionStep(step, state.device);
  };
  hooks.sources.freeSpace = [&scan](const DiskInfo& scanned, const ScanTask& task) -> std::optional<FreeSpacePlan> {
    auto space = LoadVolumeFreeSpace(scanned, ParseJob{&task, &scan.diagnostics, scanned.recoveryMode});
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

std::string ScanProgressText(const JobProgress& progress, ScanTiming& timing) {
  if (progress.latest == StatusKind::FileSystem) return Lines(FileSystemLines(progress.fileSystem));
  return Lines(DeepScanLines(progress.deepScan, timing, ReadSuccessText(progress.readsFailed, progress.readsTotal)));
}

std::optional<JobFinished> RunCommandScan(ScanSession& session, CliFrontEnd& frontEnd, const DiskInfo& device,
                                          RecoveryMode mode, const std::atomic<bool>& interrupted,
                                          const std::function<void(const JobProgress&)>& show) {
  const ScanSettings settings = CommandScanSettings(device, mode);
  const ScanStart start = session.StartScan(device, mode, &settings);
  if (!start) {
    const char* key = start.refusal == ScanRefusal::Busy ? "WaitHandLastData" : "DevSizeErr";
    std::fprintf(stderr, "%s\n", GetText(key).c_str());
    return std::nullopt;
  }
  ProgressLine line;
  std::optional<JobProgress> progress;
  auto redraw = [&] {
    if (!progress) return;
    if (show) show(*progress);
    else if (progress->latest == StatusKind::DeepScan || progress->latest == StatusKind::FileSystem)
      line.Show(ScanProgressText(*progress, session.timing()));
  };
  const JobFinished finished = WatchJob(
      start.job, frontEnd, interrupted,
      [&](const Event& event) {
        if (const auto* changed = std::get_if<ProgressChanged>(&event)) progress = changed->progress;
      },
      redraw);
  session.Wait();
  line.Done();
  return finished;
}

}  // namespace vorsa::cli
