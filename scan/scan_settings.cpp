/*
 * Builds the settings a scan runs with: the previous scan's settings when given, else defaults
 * (with two fields set in file-system modes). The device always supplies the scan range.
 */
#include "scan/scan_settings.h"

namespace vorsa {

ScanSettings PrepareSettings(const DiskInfo& device, RecoveryMode mode, const ScanSettings* previous) {
  ScanSettings settings;
  if (previous) {
    settings = *previous;
  } else if (IsFileSystemMode(mode)) {
    settings.clusterAligned = 1;
    settings.showAllFiles = 2;
  }
  settings.scanStart = device.firstSector;
  settings.scanLength = device.sectorCount;

  const std::optional<SectorRange> priority = SectorRange::Of(settings.priorityStart, settings.priorityLength);
  // A priority range is kept only when it comes from previous settings, is valid, and lies wholly
  // within the device. Otherwise it is reset to an empty range at the device's first sector.
  const bool priorityInside = previous && priority && device.sectors().Contains(*priority);
  if (!priorityInside) {
    settings.priorityStart = device.firstSector;
    settings.priorityLength = 0;
  }
  return settings;
}

}  // namespace vorsa
