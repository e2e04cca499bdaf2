#include "appkit/scan_parts.h"

#include "device/disk_of.h"
#include "filesys/free_space.h"
#include "foundation/config.h"
#include "foundation/paths.h"
#include "layout/volume_boot.h"
#include "scan/fragment_catalogues.h"

namespace vorsa {

ScanParts::ScanParts()
    : deepScan(DeepScanOptions{SoftCfgOn("ParseFileSys"), &diagnostics, &carving,
                               MakeOrphanRecordPartitions(&diagnostics)}) {}

ScanHooks ScanPartsHooks(ScanParts& scan) {
  ScanHooks hooks;
  hooks.processors.fileScan = {&scan.deepScan};
  hooks.results = &scan.results;
  hooks.addRealPartitions = [&scan](ScanState& state) {
    RealPartitionStep step;
    step.task = &state.task();
    step.results = &scan.results;
    step.diagnostics = &scan.diagnostics;
    step.places = &state.places;
    step.parseFileSystems = SoftCfgOn("ParseFileSys");
    scan.results.ResetResults(false, state.device);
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

ScanSettings FrontEndScanSettings(const DiskInfo& device, RecoveryMode mode) {
  DiskInfo scanned = device;
  scanned.recoveryMode = SettleRecoveryMode(device, mode);
  ScanSettings settings = PrepareSettings(scanned, scanned.recoveryMode, nullptr);
  settings.hideKnownCarved |= 1;
  return settings;
}

}  // namespace vorsa
