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

// The structure a boot sector points to, and its copy: sound when either
// is (one damaged copy is what the other is for); else the first's damage.
// `check` reads `sectors` sectors at a place and judges them.
template <typename Check>
std::optional<Damage> EitherCopy(const VolumeSectors& volume, std::span<const uint64_t> places, uint64_t sectors,
                                 const char* structure, Check check) {
  std::optional<Damage> first;
  for (const uint64_t place : places) {
    const std::vector<uint8_t> bytes = volume.Read(place, sectors);
    std::optional<Damage> damage =
        bytes.empty() ? Damage{structure, volume.DeviceOffset(place), 0, "sectors", "cannot be read"}
                      : check(ByteView(bytes.data(), bytes.size()), volume.DeviceOffset(place));
    if (!damage) return std::nullopt;
    if (!first) first = std::move(damage);
  }
  return first;
}

// Either FAT begins with the media entry.
std::optional<Damage> ConfirmFat(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto b = DecodeFatBoot(ByteView(boot.data(), boot.size()));
  if (!b) return Refusal(b);
  const uint64_t copies[] = {b->FatSector(0), b->FatSector(1)};
  return EitherCopy(volume, std::span(copies).first(std::min<uint32_t>(b->fatCount, 2)), 1, "FAT",
                    [&](const ByteView& sector, uint64_t at) { return CheckFatTableStart(sector, *b, at); });
}

// A file record at the MFT or at its mirror.
std::optional<Damage> ConfirmNtfs(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto b = DecodeNtfsBoot(ByteView(boot.data(), boot.size()));
  if (!b) return Refusal(b);
  const uint64_t copies[] = {b->MftSector(), b->mftMirrorCluster * b->ClusterSectors()};
  return EitherCopy(volume, copies, 1, "MFT", [](const ByteView& record, uint64_t at) -> std::optional<Damage> {
    if (record.Matches(0, "FILE")) return std::nullopt;
    return Damage{"MFT", at, 0, "signature", "no file record where the boot sector puts the MFT and its mirror"};
  });
}

// The main boot region's checksum holds, or its backup's right behind it.
std::optional<Damage> ConfirmExfat(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto b = DecodeExfatBoot(ByteView(boot.data(), boot.size()));
  if (!b) return Refusal(b);
  const uint64_t regionSectors = uint64_t{kExfatBootRegionSectors} << b->UnitShift();
  const uint64_t regions[] = {0, regionSectors};
  return EitherCopy(volume, regions, regionSectors, "exFAT boot region",
                    [&](const ByteView& region, uint64_t at) { return CheckExfatBootChecksum(region, *b, at); });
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
