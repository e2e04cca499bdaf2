#include "layout/volume_boot.h"

#include "layout/exfat_boot.h"
#include "layout/fat_boot.h"
#include "layout/ntfs_boot.h"

namespace vorsa {
namespace {

ByteView View(const BootSector& boot) { return ByteView(boot.data(), boot.size()); }

}  // namespace

uint32_t SerialFromBootSector(const BootSector& boot, FsKind kind) {
  switch (kind) {
    case FsKind::Exfat: {
      const auto decoded = DecodeExfatBoot(View(boot));
      return decoded ? decoded->serial : 0;
    }
    case FsKind::Fat16:
    case FsKind::Fat32: {
      const auto decoded = DecodeFatBoot(View(boot));
      return decoded ? decoded->serial : 0;
    }
    case FsKind::Ntfs: {
      const auto decoded = DecodeNtfsBoot(View(boot));
      return decoded ? static_cast<uint32_t>(decoded->serial) : 0;
    }
    default: return 0;
  }
}

bool HasUsableGeometry(const BootSector& boot, FsKind kind) {
  switch (kind) {
    case FsKind::Exfat: return DecodeExfatBoot(View(boot)).valid();
    case FsKind::Fat16:
    case FsKind::Fat32: return DecodeFatBoot(View(boot)).valid();
    case FsKind::Ntfs: return DecodeNtfsBoot(View(boot)).valid();
    default: return false;
  }
}

RecoveryMode SettleRecoveryMode(const DiskInfo& device, RecoveryMode chosen) {
  if (device.deviceKind == DeviceKind::Image) return RecoveryMode::DeepScan;
  if (!IsFileSystemMode(chosen)) return chosen;
  // Modes 2 and 5 read only the free clusters of one file system. A whole
  // disk has none of its own and would read nothing; its partitions are
  // picked one by one as volumes (read through the disk or image), whose
  // geometry must be usable.
  if (device.deviceKind == DeviceKind::Disk) return RecoveryMode::DeepScan;
  if (device.deviceKind == DeviceKind::Volume && !HasUsableGeometry(device.bootSector, device.fsKind))
    return RecoveryMode::DeepScan;
  return chosen;
}

}  // namespace vorsa
