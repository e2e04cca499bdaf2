#include "cli/scan_run.h"

#include <chrono>
#include <variant>

#include "cli/terminal.h"
#include "device/disk_of.h"
#include "filesys/free_space.h"
#include "foundation/config.h"
#include "foundation/paths.h"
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
