#include "layout/fat_boot.h"

#include <algorithm>

#include "layout/boot_common.h"
#include "layout/fat_directory.h"

namespace vorsa {
namespace {

// Cluster counts that decide the entry width (the counts Microsoft's
// formatter never crosses: below 4085 clusters FAT12, below 65525 FAT16).
constexpr uint64_t kFat12Clusters = 4085;
constexpr uint64_t kFat16Clusters = 65525;
// FAT32 entries hold 28 bits; the top values are reserved.
constexpr uint64_t kFat32Clusters = 0x0FFFFFF5;
constexpr uint8_t kExtendedSignature = 0x29;
constexpr size_t kLabelBytes = 11;

}  // namespace

std::string FatLabelText(std::span<const uint8_t> bytes) {
  size_t length = bytes.size();
  while (length > 0 && (bytes[length - 1] == ' ' || bytes[length - 1] == 0)) --length;
  const std::string text = OemText(bytes.first(length));
  // Formatters write this placeholder where no label was given.
  return text == "NO NAME" ? std::string() : text;
}

namespace {

// Entries of one FAT of `fatSectors` sectors at the given width.
uint64_t FatEntries(uint64_t fatSectors, uint64_t bytesPerSector, FatWidth width) {
  return fatSectors * bytesPerSector * 8 / static_cast<uint64_t>(width);
}

// Bits an entry of the width holds.
uint32_t EntryBits(FatWidth width) { return width == FatWidth::Fat32 ? 28 : static_cast<uint32_t>(width); }

}  // namespace

bool IsFatMediaByte(uint8_t media) { return media == 0xF0 || media >= 0xF8; }

uint32_t FatEntryAt(ByteView table, FatWidth width, uint32_t index) {
  switch (width) {
    case FatWidth::Fat12: {
      // Two entries share three bytes: the even one takes the low 12 bits.
      const size_t offset = size_t{index} * 3 / 2;
      if (!table.Has(offset, 2)) return 0;
      const uint32_t pair = table.U16(offset);
      return index % 2 == 0 ? pair & 0xFFF : pair >> 4;
    }
    case FatWidth::Fat16: return table.U16(size_t{index} * 2);
    case FatWidth::Fat32: return table.U32(size_t{index} * 4) & 0x0FFFFFFF;
  }
  return 0;
}

std::optional<Damage> CheckFatTableStart(ByteView sector, const FatBoot& boot, uint64_t deviceOffset) {
  const uint32_t bits = EntryBits(boot.width);
  const uint32_t all = (uint32_t{1} << bits) - 1;
  // From the bad-cluster mark up every value is a mark, not a cluster.
  const uint32_t marks = all - 8;
  const auto entries = static_cast<uint32_t>(sector.size() * 8 / bits);
  const uint32_t checked = std::min(entries, boot.clusterCount + 2);
  uint32_t stray = 0;
  for (uint32_t i = 2; i < checked; ++i) {
    const uint32_t entry = FatEntryAt(sector, boot.width, i);
    stray += entry != 0 && entry < marks && !boot.IsValidCluster(entry);
  }
  StructureCheck check("FAT", deviceOffset);
  check.Require(sector.size() >= 512, 0, "sector", "shorter than a sector")
      .Require(FatEntryAt(sector, boot.width, 0) == ((all & ~0xFFu) | boot.media), 0, "first entry",
               "does not repeat the boot sector's media byte")
      // A damaged entry or two is a damaged volume, not another structure.
      .Require(stray * 16 <= checked, 4, "entries", "name clusters outside the volume");
  if (check.failed()) return std::move(check).damage();
  return std::nullopt;
}

Parsed<FatBoot> DecodeFatBoot(ByteView sector, uint64_t deviceOffset) {
  if (!HasBootSignature(sector) || sector.Matches(3, "NTFS    ") || sector.Matches(3, "EXFAT   "))
    return NotThis{};
  FatBoot b;
  b.namedFat12 = sector.Matches(54, "FAT12");
  b.namedFat16 = sector.Matches(54, "FAT16");
  b.namedFat32 = sector.Matches(82, "FAT32");
  if (!b.namedFat12 && !b.namedFat16 && !b.namedFat32 && !sector.Matches(54, "FAT") && sector.U8(16) == 0)
    return NotThis{};

  ByteCursor c(sector);
  b.jump = c.U8At(0, "jump");
  b.nop = c.U8At(2, "jump");
  b.bytesPerSector = c.U16At(11, "bytes per sector");
  b.sectorsPerCluster = c.U8At(13, "sectors per cluster");
  b.reservedSectors = c.U16At(14, "reserved sectors");
  b.fatCount = c.U8At(16, "number of FATs");
  b.rootEntries = c.U16At(17, "root entries");
  const uint16_t smallTotal = c.U16At(19, "total sectors (16-bit)");
  b.media = c.U8At(21, "media descriptor");
  const uint16_t smallFat = c.U16At(22, "sectors per FAT (16-bit)");
  b.sectorsPerTrack = c.U16At(24, "sectors per track");
  b.heads = c.U16At(26, "heads");
  const uint32_t largeTotal = c.U32At(32, "total sectors (32-bit)");
  const uint32_t largeFat = c.U32At(36, "sectors per FAT (32-bit)");
  // FAT32 keeps no FAT size in the old field; that, not the type name, says
  // which half of the extended fields follows.
  const bool fat32Layout = smallFat == 0;
  b.totalSectors = smallTotal != 0 ? smallTotal : largeTotal;
  b.fatSectors = fat32Layout ? largeFat : smallFat;
  const size_t extended = fat32Layout ? 64 : 36;  // where the FAT12/16 fields would start
  if (fat32Layout) {
    b.rootCluster = c.U32At(44, "root cluster");
    b.backupBootSector = c.U16At(50, "backup boot sector");
  }
  if (c.U8At(extended + 2, "extended signature") == kExtendedSignature) {
    b.serial = c.U32At(extended + 3, "serial number");
    b.label = FatLabelText(c.BytesAt(extended + 7, kLabelBytes, "label"));
  }

  const uint64_t unitBytes = b.bytesPerSector;
  b.rootDirSectors = unitBytes != 0 ? (uint64_t{b.rootEntries} * 32 + unitBytes - 1) / unitBytes : 0;
  b.dataStart = b.reservedSectors + uint64_t{b.fatCount} * b.fatSectors + b.rootDirSectors;
  const uint64_t clusters =
      b.sectorsPerCluster != 0 && b.totalSectors > b.dataStart ? (b.totalSectors - b.dataStart) / b.sectorsPerCluster : 0;
  b.width = fat32Layout ? FatWidth::Fat32 : clusters < kFat12Clusters ? FatWidth::Fat12 : FatWidth::Fat16;
  const uint64_t fatEntries = FatEntries(b.fatSectors, unitBytes, b.width);
  // A FAT shorter than the data area leaves the clusters it cannot number
  // unreachable; they are not counted.
  const uint64_t usable = fatEntries > 2 ? std::min(clusters, fatEntries - 2) : 0;

  StructureCheck check("FAT boot sector", deviceOffset);
  check.Fields(c)
      .Require(IsLogicalSectorSize(b.bytesPerSector), 11, "bytes per sector", "not 512, 1024, 2048 or 4096")
      .Require(b.sectorsPerCluster <= 128 && IsPowerOfTwo(b.sectorsPerCluster), 13, "sectors per cluster",
               "not a power of two up to 128")
      .Require(b.reservedSectors != 0, 14, "reserved sectors", "zero: the boot sector itself is reserved")
      .Require(b.fatCount == 1 || b.fatCount == 2, 16, "number of FATs", "not 1 or 2")
      .Require(!fat32Layout || b.rootEntries == 0, 17, "root entries", "set on a FAT32 volume")
      .Require(fat32Layout || b.rootEntries != 0, 17, "root entries", "zero on a FAT12/16 volume")
      .Require(b.totalSectors != 0, smallTotal != 0 ? 19 : 32, "total sectors", "zero")
      .Require(b.fatSectors != 0, fat32Layout ? 36 : 22, "sectors per FAT", "zero")
      .Require(clusters != 0, fat32Layout ? 36 : 22, "sectors per FAT", "the FATs leave no data area")
      .Require(clusters < (fat32Layout ? kFat32Clusters : kFat16Clusters), 32, "total sectors",
               "more clusters than the FAT entries can number")
      .Require(usable != 0, fat32Layout ? 36 : 22, "sectors per FAT", "too small for one cluster");
  if (check.failed()) return std::move(check).damage();
  b.clusterCount = static_cast<uint32_t>(usable);
  return b;
}

}  // namespace vorsa
