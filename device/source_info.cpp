/*
 * Turns a path into a device record: DescribeSource opens and sizes it and types it as a Disk
 * (block device) or an Image. DescribeScanSource, for block devices only, refreshes the machine's
 * device lists and returns a listed record matching the path, falling back to the described one.
 */
#include "device/source_info.h"

#include <filesystem>

#include "device/device_list.h"
#include "foundation/texts.h"
#include "platform/block_source.h"

namespace vorsa {

std::optional<DiskInfo> DescribeSource(const std::string& path, std::string* error) {
  auto file = platform::BlockFile::Open(path, error);
  if (!file) return std::nullopt;
  const uint64_t bytes = file->QuerySize();
  // Fewer than 512 bytes holds no sector; an empty source gets its own message.
  if (bytes < kSectorSize) {
    if (error) *error = GetText(bytes == 0 ? "DevEmpty" : "DevUnderOneSector");
    return std::nullopt;
  }

  DiskInfo device;
  const std::string fileName = std::filesystem::path(path).filename().string();
  device.displayName = fileName;
  device.modelName = fileName;
  device.openPath = path;
  device.sourcePath = path;
  // A trailing partial sector is dropped: 1000 bytes gives 1 sector.
  device.sectorCount = bytes / kSectorSize;
  device.diskSectorCount = device.sectorCount;
  if (file->IsBlockDevice()) {
    device.deviceKind = DeviceKind::Disk;
  } else {
    device.deviceKind = DeviceKind::Image;
    device.driveNumber = kImageDriveNumber;
    device.removable = IsRemovableImageSize(bytes) ? 1 : 0;
  }
  return device;
}

std::optional<DiskInfo> DescribeScanSource(const std::string& path, std::string* error) {
  auto described = DescribeSource(path, error);
  if (!described || described->deviceKind != DeviceKind::Disk) return described;
  ScanTask word;
  GetAllPartInfoThread(word, {});
  const DeviceState& listed = Devices();
  // Volumes are searched before disks, so a path matching both yields the volume.
  for (const DiskInfo& volume : listed.volumeList)
    if (SameDevice(path, volume.volumePath)) return volume;
  for (const DiskInfo& disk : listed.diskList)
    if (SameDevice(path, disk.openPath)) return disk;
  return described;
}

}  // namespace vorsa
