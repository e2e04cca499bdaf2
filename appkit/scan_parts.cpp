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
                               MakeOrphanRecordPartitions(&scanned, &diagnostics)}) {}

ScanHooks ScanPartsHooks(ScanParts& scan) {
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

ScanSettings FrontEndScanSettings(const DiskInfo& device, RecoveryMode mode) {
  DiskInfo scanned = device;
  scanned.recoveryMode = SettleRecoveryMode(device, mode);
  ScanSettings settings = PrepareSettings(scanned, scanned.recoveryMode, nullptr);
  settings.hideKnownCarved |= 1;
  return settings;
}

}  // namespace vorsa
