#include "device/boot_sector.h"

#include "layout/boot_common.h"

namespace vorsa {
namespace {

constexpr uint8_t kMediaFixedDisk = 0xF8;
constexpr uint8_t kMediaRemovable = 0xF0;
// A partition smaller than this is not worth a table entry: 8 MiB.
constexpr uint32_t kSmallestPartition = 16384;
// The DOS-era partition types (FAT, NTFS/exFAT, their hidden variants).
constexpr uint8_t kLastDosType = 0x1C;

ByteView SectorView(std::span<const uint8_t> sector) { return ByteView(sector.data(), sector.size()); }

bool StartsLikeBootCode(uint8_t jump, uint8_t nop) { return jump == 0xEB || nop == 0x90; }

// Partitioning tools write the BIOS geometry of a fixed disk: 63 sectors
// per track or 255 heads.
bool HasDiskGeometry(uint16_t sectorsPerTrack, uint16_t heads) { return sectorsPerTrack == 63 || heads == 255; }

// A valid decode that must also pass the scan's own marks.
template <typename T, typename Marks>
Parsed<T> WithMarks(Parsed<T> decoded, const char* structure, uint64_t deviceOffset, Marks marks) {
  if (!decoded.valid()) return decoded;
  StructureCheck check(structure, deviceOffset);
  marks(check, decoded.value());
  if (check.failed()) return std::move(check).damage();
  return decoded;
}

Parsed<FatBoot> CheckSmallFatBoot(std::span<const uint8_t> sector, uint64_t deviceOffset, bool fat12) {
  return WithMarks(DecodeFatBoot(SectorView(sector), deviceOffset), "FAT boot sector", deviceOffset,
                   [fat12](StructureCheck& check, const FatBoot& b) {
                     check.Require(fat12 ? b.namedFat12 : b.namedFat16, 54, "type name", fat12 ? "not FAT12" : "not FAT16")
                         .Require(StartsLikeBootCode(b.jump, b.nop), 0, "jump", "no jump to boot code")
                         .Require(b.media == kMediaFixedDisk, 21, "media descriptor", "not a fixed disk (F8)")
                         .Require(HasDiskGeometry(b.sectorsPerTrack, b.heads), 24, "sectors per track",
                                  "no disk geometry (63 sectors or 255 heads)");
                   });
}

}  // namespace

Parsed<NtfsBoot> CheckNtfsBoot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  return WithMarks(DecodeNtfsBoot(SectorView(sector), deviceOffset), "NTFS boot sector", deviceOffset,
                   [](StructureCheck& check, const NtfsBoot& b) {
                     check.Require(StartsLikeBootCode(b.jump, b.nop), 0, "jump", "no jump to boot code")
                         .Require(b.media == kMediaFixedDisk, 21, "media descriptor", "not a fixed disk (F8)")
                         .Require(HasDiskGeometry(b.sectorsPerTrack, b.heads), 24, "sectors per track",
                                  "no disk geometry (63 sectors or 255 heads)")
                         // Formatters write 1 KiB records, and 4 KiB ones on 4Kn disks.
                         .Require(b.recordBytes == 1024 || b.recordBytes == 4096, 64, "clusters per file record",
                                  "records of neither 1 KiB nor 4 KiB");
                   });
}

Parsed<FatBoot> CheckFat16Boot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  return CheckSmallFatBoot(sector, deviceOffset, false);
}

Parsed<FatBoot> CheckFat12Boot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  return CheckSmallFatBoot(sector, deviceOffset, true);
}

Parsed<FatBoot> CheckFat32Boot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  return WithMarks(DecodeFatBoot(SectorView(sector), deviceOffset), "FAT boot sector", deviceOffset,
                   [](StructureCheck& check, const FatBoot& b) {
                     check.Require(b.namedFat32, 82, "type name", "not FAT32")
                         .Require(b.jump == 0xEB || b.jump == 0xE9, 0, "jump", "no jump to boot code")
                         .Require(b.media == kMediaFixedDisk || b.media == kMediaRemovable, 21, "media descriptor",
                                  "not a fixed (F8) or removable (F0) disk");
                   });
}

Parsed<ExfatBoot> CheckExfatBoot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  return WithMarks(DecodeExfatBoot(SectorView(sector), deviceOffset), "exFAT boot sector", deviceOffset,
                   [](StructureCheck& check, const ExfatBoot& b) {
                     check.Require(StartsLikeBootCode(b.jump, b.nop), 0, "jump", "no jump to boot code");
                   });
}

Parsed<MbrEntry> CheckPartitionTable(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  const auto table = DecodePartitionSector(SectorView(sector), deviceOffset);
  if (!table) return NotThis{};
  for (const Parsed<MbrEntry>& entry : table->entries)
    if (entry && entry->type <= kLastDosType && entry->sectorCount >= kSmallestPartition) return entry;
  // No entry qualifies: the first damaged one says why, if there is one.
  for (const Parsed<MbrEntry>& entry : table->entries)
    if (entry.damaged()) return entry.damage();
  return NotThis{};
}

}  // namespace vorsa
