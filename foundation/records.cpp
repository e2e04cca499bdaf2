/*
 * Copies the descriptive fields of partition and volume records and keeps the single process-wide
 * DeviceState. DescribeCopy and VolumeToPartInfo copy field by field and leave out the owned node
 * table and the allocation tables, which PartInfo's deleted copy constructor keeps from being
 * copied.
 */
#include "foundation/records.h"

namespace vorsa {

PartInfo PartInfo::DescribeCopy() const {
  // Starts from a default record, so table, allocTable and extraTable stay empty. A field added to
  // PartInfo must be added here too, or the copy loses it.
  PartInfo copy;
  copy.bootable = bootable;
  copy.tableRole = tableRole;
  copy.fsKind = fsKind;
  copy.firstSector = firstSector;
  copy.freeSectors = freeSectors;
  copy.sectorCount = sectorCount;
  copy.diskSectorCount = diskSectorCount;
  copy.removable = removable;
  copy.bootSector = bootSector;
  copy.realPart = realPart;
  copy.driveNumber = driveNumber;
  copy.volumeSerial = volumeSerial;
  copy.modelName = modelName;
  copy.displayName = displayName;
  copy.openPath = openPath;
  copy.volumePath = volumePath;
  copy.volumeLabel = volumeLabel;
  copy.fsName = fsName;
  copy.listState = listState;
  copy.deviceKind = deviceKind;
  copy.sourcePath = sourcePath;
  return copy;
}

PartInfo VolumeToPartInfo(const DiskInfo& volume) {
  // Fields that DiskInfo lacks keep their defaults: bootable, tableRole, realPart and listState
  // are 0, and the tables are empty.
  PartInfo part;
  part.removable = static_cast<uint32_t>(volume.removable);
  part.firstSector = volume.firstSector;
  part.sectorCount = volume.sectorCount;
  part.displayName = volume.displayName;
  part.freeSectors = volume.freeSectors;
  part.fsKind = volume.fsKind;
  part.volumePath = volume.volumePath;
  part.volumeLabel = volume.volumeLabel;
  part.fsName = volume.fsName;
  part.volumeSerial = volume.volumeSerial;
  part.bootSector = volume.bootSector;
  part.modelName = volume.modelName;
  part.openPath = volume.openPath;
  part.diskSectorCount = volume.diskSectorCount;
  part.driveNumber = volume.driveNumber;
  part.deviceKind = volume.deviceKind;
  part.sourcePath = volume.sourcePath;
  return part;
}

DeviceState& Devices() {
  // Built on the first call; C++ makes that construction thread-safe, but later writes take no
  // lock.
  static DeviceState state;
  return state;
}

}  // namespace vorsa
