#include "device/volume_label.h"

#include "foundation/utf16.h"

#include <algorithm>
#include <array>

#include "device/boot_sector.h"
#include "foundation/byte_view.h"

namespace vorsa {
namespace {

using LabelReader = std::string (*)(const VolumeSectors&, std::span<const uint8_t>);
// What the boot sector points to is there; the damage when it is not.
using Confirmation = std::optional<Damage> (*)(const VolumeSectors&, std::span<const uint8_t>);

struct FileSystemFamily {
  FsKind kind;
  const char* name;
  // The sector names itself this kind: a refusal is worth reporting.
  bool (*claims)(const ByteView&);
  std::optional<Damage> (*check)(std::span<const uint8_t>, uint64_t deviceOffset);
  Confirmation confirm;
  LabelReader readLabel;
};

template <typename T>
std::optional<Damage> Refusal(const Parsed<T>& parsed) {
  if (parsed.valid()) return std::nullopt;
  return parsed.damaged() ? parsed.damage() : Damage{"boot sector", 0, 0, "", "not of this kind"};
}

std::optional<Damage> ConfirmFat(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto b = DecodeFatBoot(ByteView(boot.data(), boot.size()));
  if (!b) return Refusal(b);
  // The first copy, else the second: one damaged copy is what a second is for.
  std::optional<Damage> first;
  for (uint32_t copy = 0; copy < std::min<uint32_t>(b->fatCount, 2); ++copy) {
    const uint64_t sector = b->FatSector(copy);
    const std::vector<uint8_t> bytes = volume.Read(sector, 1);
    std::optional<Damage> damage =
        bytes.empty() ? Damage{"FAT", volume.DeviceOffset(sector), 0, "sector", "cannot be read"}
                      : CheckFatTableStart(ByteView(bytes.data(), bytes.size()), *b, volume.DeviceOffset(sector));
    if (!damage) return std::nullopt;
    if (!first) first = std::move(damage);
  }
  return first;
}

std::optional<Damage> ConfirmNtfs(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto b = DecodeNtfsBoot(ByteView(boot.data(), boot.size()));
  if (!b) return Refusal(b);
  for (const uint64_t cluster : {b->mftCluster, b->mftMirrorCluster}) {
    const std::vector<uint8_t> record = volume.Read(cluster * b->ClusterSectors(), 1);
    if (ByteView(record.data(), record.size()).Matches(0, "FILE")) return std::nullopt;
  }
  return Damage{"NTFS boot sector", volume.DeviceOffset(0), 48, "MFT cluster",
                "no file record at the MFT or at its mirror"};
}

std::optional<Damage> ConfirmExfat(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto b = DecodeExfatBoot(ByteView(boot.data(), boot.size()));
  if (!b) return Refusal(b);
  // The main boot region, else its backup right behind it.
  const uint64_t regionSectors = uint64_t{kExfatBootRegionSectors} << b->UnitShift();
  std::optional<Damage> first;
  for (const uint64_t start : {uint64_t{0}, regionSectors}) {
    const std::vector<uint8_t> region = volume.Read(start, regionSectors);
    std::optional<Damage> damage =
        region.empty() ? Damage{"exFAT boot region", volume.DeviceOffset(start), 0, "sectors", "cannot be read"}
                       : CheckExfatBootChecksum(ByteView(region.data(), region.size()), *b, volume.DeviceOffset(start));
    if (!damage) return std::nullopt;
    if (!first) first = std::move(damage);
  }
  return first;
}

bool ClaimsNtfs(const ByteView& s) { return s.Matches(3, "NTFS    "); }
bool ClaimsFat32(const ByteView& s) { return s.Matches(82, "FAT32"); }
bool ClaimsFat(const ByteView& s) { return s.Matches(54, "FAT"); }
bool ClaimsExfat(const ByteView& s) { return s.Matches(3, "EXFAT   "); }

// Tried in this order; a boot sector real tools write passes one test only.
const std::array<FileSystemFamily, 4> kFamilies = {{
    {FsKind::Ntfs, "NTFS", ClaimsNtfs, [](std::span<const uint8_t> s, uint64_t at) { return Refusal(CheckNtfsBoot(s, at)); },
     ConfirmNtfs, ReadNtfsVolumeLabel},
    {FsKind::Fat32, "FAT32", ClaimsFat32, [](std::span<const uint8_t> s, uint64_t at) { return Refusal(CheckFat32Boot(s, at)); },
     ConfirmFat, ReadFatVolumeLabel},
    // FAT12 volumes go with FAT16 ones: the same kind and name.
    {FsKind::Fat16, "FAT", ClaimsFat, [](std::span<const uint8_t> s, uint64_t at) { return Refusal(CheckFat16Boot(s, at)); },
     ConfirmFat, ReadFatVolumeLabel},
    {FsKind::Exfat, "exFAT", ClaimsExfat, [](std::span<const uint8_t> s, uint64_t at) { return Refusal(CheckExfatBoot(s, at)); },
     ConfirmExfat, ReadExfatVolumeLabel},
}};

// The family whose test the boot sector passes and whose structures the
// volume holds, or the refusal of the first family the sector claims to be.
Parsed<const FileSystemFamily*> FamilyOf(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const ByteView sector(boot.data(), boot.size());
  std::optional<Damage> refused;
  for (const FileSystemFamily& family : kFamilies) {
    std::optional<Damage> damage = family.check(boot, volume.DeviceOffset(0));
    if (!damage) damage = family.confirm(volume, boot);
    if (!damage) return &family;
    if (!refused && family.claims(sector)) refused = std::move(damage);
  }
  if (refused) return *refused;
  return NotThis{};
}

}  // namespace

std::vector<uint8_t> VolumeSectors::Read(uint64_t sector, uint64_t count) const {
  const std::optional<SectorRange> wanted = sectors_.Sub(sector, count);
  if (count == 0 || count > kLabelReadSectors || !wanted) return {};
  std::vector<uint8_t> bytes(wanted->byteCount());
  if (!ReadSectors(device_, bytes.data(), wanted->first(), static_cast<uint32_t>(count))) return {};
  return bytes;
}

Parsed<FsKind> RecogniseVolume(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const Parsed<const FileSystemFamily*> family = FamilyOf(volume, boot);
  if (family.valid()) return (*family)->kind;
  if (family.damaged()) return family.damage();
  return NotThis{};
}

VolumeIdentity IdentifyVolume(const VolumeSectors& volume, std::span<const uint8_t> boot,
                              std::string_view mountedFsType) {
  const Parsed<const FileSystemFamily*> family = FamilyOf(volume, boot);
  if (family.valid()) return {(*family)->kind, (*family)->name, (*family)->readLabel(volume, boot), std::nullopt};
  VolumeIdentity identity{FsKind::Unknown, std::string(mountedFsType), {}, std::nullopt};
  if (family.damaged()) identity.refused = family.damage();
  return identity;
}

std::string_view FileSystemName(FsKind kind) {
  for (const FileSystemFamily& family : kFamilies)
    if (family.kind == kind) return family.name;
  return {};
}

std::string Utf16LabelToUtf8(std::span<const uint8_t> bytes) {
  // A label ends at its first zero unit, if it has one.
  size_t length = bytes.size() & ~size_t{1};
  for (size_t i = 0; i + 1 < length; i += 2)
    if (bytes[i] == 0 && bytes[i + 1] == 0) length = i;
  return Utf16LeToUtf8(bytes.first(length));
}

}  // namespace vorsa
