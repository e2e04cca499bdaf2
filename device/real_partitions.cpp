/*
 * Turns the listed volumes that lie on the scanned device into partitions before the scan starts.
 * AddRealPartitions walks the volume list and keeps those LiesOn accepts. It records each start in
 * the shared PartitionStarts, so duplicates and later boot-sector finds are skipped. It returns
 * only the volumes whose file system parses, marked realPart. PartitionStarts guards its list with
 * a mutex because the scan's handler consults it too.
 */
#include "device/real_partitions.h"

#include <algorithm>

#include "device/device_list.h"
#include "foundation/events.h"

namespace vorsa {
namespace {

bool HasParser(FsKind kind) {
  return kind == FsKind::Exfat || kind == FsKind::Fat16 || kind == FsKind::Fat32 || kind == FsKind::Ntfs;
}

}  // namespace

// Both the device path and the start sector must match, so a volume of another disk at the same
// offset is not taken.
bool LiesOn(const DiskInfo& volume, const DiskInfo& current) {
  return volume.deviceKind == DeviceKind::Volume && current.sectors().Contains(volume.firstSector) &&
         SameDevice(volume.openPath, current.openPath);
}

bool PartitionStarts::Record(uint64_t firstSector) {
  std::lock_guard hold(lock_);
  if (std::find(starts_.begin(), starts_.end(), firstSector) != starts_.end()) return false;
  starts_.push_back(firstSector);
  return true;
}

bool PartitionStarts::Contains(uint64_t firstSector) const {
  std::lock_guard hold(lock_);
  return std::find(starts_.begin(), starts_.end(), firstSector) != starts_.end();
}

std::vector<PartInfo> AddRealPartitions(const ScanTask& word, const DiskInfo& current,
                                        const std::vector<DiskInfo>& volumes, PartitionStarts& starts,
                                        const RealPartitionSetup& setup) {
  std::vector<PartInfo> added;
  for (const DiskInfo& volume : volumes) {
    if (word.Is(RunState::StopRequested)) break;
    if (!LiesOn(volume, current)) continue;
    PartInfo part = VolumeToPartInfo(volume);
    // A start is recorded even when its file system is then not parsed, so the scan's handler
    // still skips that partition.
    if (!starts.Record(part.firstSector)) continue;
    if (!setup.parseFileSystems || !setup.parse || !HasParser(part.fsKind)) continue;
    if (!setup.parse(part)) continue;
    part.realPart = 1;
    added.push_back(std::move(part));
  }
  ReportEvent(kEventTrace, "Add real part info", true);
  return added;
}

}  // namespace vorsa
