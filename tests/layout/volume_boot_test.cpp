/*
 * Checks SerialFromBootSector, which reads a volume serial from a stored boot sector for a given
 * file system kind, against blkid. It also checks SettleRecoveryMode, which turns the mode the
 * user chose into the one that will run, from the device kind, the file system kind and the boot
 * sector.
 */
#include "layout/volume_boot.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/layout/sectors.h"

namespace vorsa {
namespace {

using test::MadeSectors;

// Copies the first boot.size() bytes of a fixture into a BootSector; the fixture must be at least
// that long.
BootSector MadeBoot(const char* file) {
  BootSector boot{};
  const auto bytes = MadeSectors(file);
  std::copy_n(bytes.begin(), boot.size(), boot.begin());
  return boot;
}

TEST(SerialFromBootSector, ReadsTheSerialOfEachKindAsBlkidDoes) {
  struct Case {
    const char* file;
    FsKind kind;
  };
  // fat12 is read with FsKind::Fat16, and the test expects blkid's serial from it, so both layouts
  // keep the serial in the same place.
  for (const Case& c : {Case{"fat16", FsKind::Fat16}, Case{"fat12", FsKind::Fat16}, Case{"fat32", FsKind::Fat32},
                        Case{"exfat", FsKind::Exfat}}) {
    const uint32_t serial = SerialFromBootSector(MadeBoot(c.file), c.kind);
    char text[10];
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    EXPECT_EQ(text, test::BlkidOf(c.file).at("UUID")) << c.file;
  }
  // NTFS: the low half of the 64-bit serial.
  const std::string uuid = test::BlkidOf("ntfs").at("UUID");
  // blkid prints the NTFS serial as 16 hex digits; the last eight, parsed as hex, are the low 32
  // bits that SerialFromBootSector returns.
  EXPECT_EQ(SerialFromBootSector(MadeBoot("ntfs"), FsKind::Ntfs), std::stoul(uuid.substr(8), nullptr, 16));
  EXPECT_EQ(SerialFromBootSector(MadeBoot("ntfs"), FsKind::Unknown), 0u);
  // Unknown, or a kind that does not fit the sector, gives 0.
  EXPECT_EQ(SerialFromBootSector(MadeBoot("ntfs"), FsKind::Fat32), 0u);  // not a FAT sector
}

TEST(SettleRecoveryMode, FallsBackToDeepScanWithoutAUsableFileSystem) {
  struct Case {
    const char* what;
    DeviceKind deviceKind;
    FsKind fsKind;
    const char* boot;        // a made boot sector, or null for zeros
    size_t zeroClusterByte;  // offset set to 0, or 0 for none
    RecoveryMode chosen;
    RecoveryMode settled;
  };
  // Byte 13 holds the cluster size in NTFS and FAT boot sectors, and byte 108 is exFAT's
  // bytes-per-sector shift. Zeroing either makes the volume unusable, and the mode falls back to
  // DeepScan. An image always goes deep, a disk keeps modes other than DeletedFiles and
  // RecycleBin, and Formatted on a volume stays without any boot sector.
  const Case cases[] = {
      {"ntfs volume, deleted files", DeviceKind::Volume, FsKind::Ntfs, "ntfs", 0, RecoveryMode::DeletedFiles,
       RecoveryMode::DeletedFiles},
      {"ntfs volume, zero cluster size", DeviceKind::Volume, FsKind::Ntfs, "ntfs", 13, RecoveryMode::DeletedFiles,
       RecoveryMode::DeepScan},
      {"exfat volume, recycle bin", DeviceKind::Volume, FsKind::Exfat, "exfat", 0, RecoveryMode::RecycleBin,
       RecoveryMode::RecycleBin},
      {"exfat volume, sector shift 0", DeviceKind::Volume, FsKind::Exfat, "exfat", 108, RecoveryMode::RecycleBin,
       RecoveryMode::DeepScan},
      {"fat32 volume, zero cluster size", DeviceKind::Volume, FsKind::Fat32, "fat32", 13, RecoveryMode::DeletedFiles,
       RecoveryMode::DeepScan},
      {"unknown file system", DeviceKind::Volume, FsKind::Unknown, "ntfs", 0, RecoveryMode::DeletedFiles,
       RecoveryMode::DeepScan},
      {"volume, format mode untouched", DeviceKind::Volume, FsKind::Unknown, nullptr, 0, RecoveryMode::Formatted,
       RecoveryMode::Formatted},
      {"image always deep", DeviceKind::Image, FsKind::Fat32, "fat32", 0, RecoveryMode::DeletedFiles,
       RecoveryMode::DeepScan},
      {"disk keeps its mode", DeviceKind::Disk, FsKind::Unknown, nullptr, 0, RecoveryMode::LostPartition,
       RecoveryMode::LostPartition},
      // A whole disk has no free clusters of its own: these modes would read nothing.
      {"disk, deleted files", DeviceKind::Disk, FsKind::Unknown, nullptr, 0, RecoveryMode::DeletedFiles,
       RecoveryMode::DeepScan},
      {"disk, recycle bin", DeviceKind::Disk, FsKind::Unknown, nullptr, 0, RecoveryMode::RecycleBin,
       RecoveryMode::DeepScan},
  };
  for (const Case& c : cases) {
    DiskInfo device;
    device.deviceKind = c.deviceKind;
    device.fsKind = c.fsKind;
    // Without a named fixture the boot sector keeps DiskInfo's default. An offset of 0 means no
    // patch, so byte 0 can never be a patch target.
    if (c.boot) device.bootSector = MadeBoot(c.boot);
    if (c.zeroClusterByte) device.bootSector[c.zeroClusterByte] = 0;
    EXPECT_EQ(SettleRecoveryMode(device, c.chosen), c.settled) << c.what;
  }
}

}  // namespace
}  // namespace vorsa
