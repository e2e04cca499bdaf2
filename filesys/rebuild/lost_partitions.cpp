#include "filesys/rebuild/lost_partitions.h"

#include <algorithm>
#include <vector>

#include "device/read_around.h"
#include "device/volume_label.h"
#include "filesys/fat/cluster_chain.h"
#include "filesys/fat/exfat_volume.h"
#include "foundation/byte_view.h"
#include "layout/exfat_boot.h"
#include "layout/ntfs_record.h"
#include "layout/volume_boot.h"

namespace vorsa {
namespace {

constexpr uint32_t kMftSlots = 256;
constexpr uint32_t kMftSlotsMatching = 64;   // more than this many carry their number
constexpr uint32_t kSystemRecords = 16;      // $MFT to the last reserved system file
constexpr uint64_t kLargestMftRead = 1 << 20;
// A FAT32 volume keeps its backup boot sector here; exFAT its backup boot region.
constexpr uint64_t kFat32BackupOffset = 6;
constexpr uint64_t kExfatBackupOffset = 12;

// `start` + `offset` sectors, when that stays a sector the program can address.
std::optional<uint64_t> SectorAt(uint64_t start, uint64_t offset) {
  const auto range = SectorRange::Of(start, offset);
  if (!range) return std::nullopt;
  return range->end();
}

PartInfo PartitionAt(const DeviceHandle& handle, const DiskInfo& device, const BootSector& boot, uint64_t first,
                     uint64_t sectors, FsKind kind) {
  PartInfo part;
  part.fsKind = kind;
  part.firstSector = first;
  part.sectorCount = sectors;
  part.bootSector = boot;
  part.tableRole = 0;
  part.deviceKind = DeviceKind::Volume;
  part.openPath = device.openPath;
  part.sourcePath = device.sourcePath;
  part.diskSectorCount = device.diskSectorCount;
  part.removable = static_cast<uint32_t>(device.removable);
  part.driveNumber = device.driveNumber;
  part.modelName = device.modelName;
  const VolumeIdentity identity = IdentifyVolume(VolumeSectors(handle, first, sectors), boot, "");
  part.fsName = identity.fsName;
  part.volumeLabel = identity.label;
  part.volumeSerial = SerialFromBootSector(boot, kind);
  part.displayName = (identity.label.empty() ? std::string() : identity.label + " ") + "(" + identity.fsName +
                     " at sector " + std::to_string(first) + ")";
  return part;
}

}  // namespace

bool IsPlausibleNtfsStart(const DeviceHandle& device, const NtfsBoot& boot, uint64_t start) {
  const uint64_t clusterSectors = boot.ClusterSectors();
  if (clusterSectors == 0 || boot.recordBytes < 256 || boot.mftCluster > SectorRange::kSectorLimit / clusterSectors)
    return false;
  const auto mft = SectorAt(start, boot.mftCluster * clusterSectors);
  if (!mft) return false;
  const uint32_t slots = static_cast<uint32_t>(std::min<uint64_t>(kMftSlots, kLargestMftRead / boot.recordBytes));
  std::vector<uint8_t> records(size_t{slots} * boot.recordBytes);
  // Read around bad sectors: one of them must cost its record, not the
  // records after it and with them the whole volume.
  std::vector<bool> unreadable(slots, false);
  ReadAroundOptions options;
  options.unread = [&](uint64_t sector) { unreadable[(sector - *mft) * kSectorSize / boot.recordBytes] = true; };
  ReadAround(device, records.data(), *mft, static_cast<uint32_t>(records.size() / kSectorSize), options);
  const ByteView view(records);
  uint32_t matching = 0;
  uint32_t leadingSystem = 0;
  for (uint32_t i = 0; i < slots; ++i) {
    const ByteView record = view.Sub(size_t{i} * boot.recordBytes, boot.recordBytes);
    // The record number sits before the first fixup position, so the
    // record need not be fixed up to read it.
    const bool own = FileRecordNumber(record) == i;
    matching += own;
    if (own && leadingSystem == i) ++leadingSystem;
  }
  // The records that could not be read neither speak for the MFT nor
  // against it: the share of those read that carry their number decides,
  // and a boot sector whose MFT cannot be read at all stands on its own.
  const auto readable = static_cast<uint64_t>(std::count(unreadable.begin(), unreadable.end(), false));
  return uint64_t{matching} * slots > uint64_t{kMftSlotsMatching} * readable || leadingSystem >= kSystemRecords ||
         readable == 0;
}

std::optional<Damage> CheckFatStart(const DeviceHandle& device, const FatBoot& boot, uint64_t start) {
  std::optional<Damage> first;
  for (uint32_t copy = 0; copy < std::min<uint32_t>(boot.fatCount, 2); ++copy) {
    const auto sector = SectorAt(start, boot.FatSector(copy));
    if (!sector) break;
    std::array<uint8_t, kSectorSize> bytes{};
    std::optional<Damage> damage =
        ReadSectors(device, bytes.data(), *sector, 1)
            ? CheckFatTableStart(ByteView(bytes.data(), bytes.size()), boot, *sector * kSectorSize)
            : Damage{"FAT", *sector * kSectorSize, 0, "sector", "cannot be read"};
    if (!damage) return std::nullopt;
    if (!first) first = std::move(damage);
  }
  if (!first) first = Damage{"FAT boot sector", start * kSectorSize, 14, "reserved sectors", "the FAT lies past the device"};
  return first;
}

bool IsPlausibleFatStart(const DeviceHandle& device, const FatBoot& boot, uint64_t start) {
  return !CheckFatStart(device, boot, start);
}

std::optional<PartInfo> PartitionFromBootHit(const DeviceHandle& handle, const DiskInfo& device, const BootSector& boot,
                                             uint64_t sector, Damage* refused) {
  const ByteView view(boot.data(), boot.size());
  const uint64_t at = sector * kSectorSize;
  auto refuse = [refused](Damage why) -> std::optional<PartInfo> {
    if (refused) *refused = std::move(why);
    return std::nullopt;
  };
  if (const Parsed<NtfsBoot> ntfs = DecodeNtfsBoot(view)) {
    const uint64_t sectors = ntfs->VolumeSectors();
    // The backup copy lies in the sector after the volume's last.
    for (const uint64_t back : {uint64_t{0}, sectors}) {
      if (back > sector || !IsPlausibleNtfsStart(handle, *ntfs, sector - back)) continue;
      return PartitionAt(handle, device, boot, sector - back, sectors, FsKind::Ntfs);
    }
    return refuse({"NTFS boot sector", at, 48, "MFT cluster",
                   "no MFT of numbered records there, as the volume's boot sector or as its backup"});
  }
  if (const Parsed<FatBoot> fat = DecodeFatBoot(view)) {
    const FsKind kind = fat->rootEntries == 0 ? FsKind::Fat32 : FsKind::Fat16;
    std::optional<Damage> first;
    for (const uint64_t back : {uint64_t{0}, kFat32BackupOffset}) {
      if (back > sector) continue;
      std::optional<Damage> damage = CheckFatStart(handle, *fat, sector - back);
      if (!damage) return PartitionAt(handle, device, boot, sector - back, fat->VolumeSectors(), kind);
      if (!first) first = std::move(damage);
    }
    return refuse(*first);
  }
  if (const Parsed<ExfatBoot> exfat = DecodeExfatBoot(view)) {
    for (const uint64_t back : {uint64_t{0}, kExfatBackupOffset}) {
      if (back > sector || !IsExfatRootSector(sector - back, *exfat, handle)) continue;
      return PartitionAt(handle, device, boot, sector - back, exfat->VolumeSectors(), FsKind::Exfat);
    }
    return refuse({"exFAT boot sector", at, 96, "root directory cluster",
                   "no root directory there, as the volume's boot sector or as its backup"});
  }
  return std::nullopt;
}

}  // namespace vorsa
