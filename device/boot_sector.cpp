#include "device/boot_sector.h"

#include "layout/boot_common.h"

namespace vorsa {
namespace {

// A partition smaller than this is not worth a table entry: 8 MiB.
constexpr uint32_t kSmallestPartition = 16384;
// The DOS-era partition types (FAT, NTFS/exFAT, their hidden variants).
constexpr uint8_t kLastDosType = 0x1C;
// Formatters write file records of 1 KiB, or of one sector where sectors
// are larger.
constexpr uint32_t kSmallestFileRecord = 1024;
constexpr uint32_t kLargestFileRecord = 4096;

ByteView SectorView(std::span<const uint8_t> sector) { return ByteView(sector.data(), sector.size()); }

// EB xx 90 or E9 xx xx: what every formatter puts first, whatever boot code
// follows.
bool StartsLikeBootCode(uint8_t jump, uint8_t nop) { return jump == 0xEB || jump == 0xE9 || nop == 0x90; }

bool AllZero(const ByteView& sector, size_t first, size_t end) {
  for (size_t i = first; i < end; ++i)
    if (sector.U8(i) != 0) return false;
  return true;
}

// A valid decode that must also pass the structure's own marks.
template <typename T, typename Marks>
Parsed<T> WithMarks(Parsed<T> decoded, const char* structure, uint64_t deviceOffset, Marks marks) {
  if (!decoded.valid()) return decoded;
  StructureCheck check(structure, deviceOffset);
  marks(check, decoded.value());
  if (check.failed()) return std::move(check).damage();
  return decoded;
}

Parsed<FatBoot> CheckFatBoot(std::span<const uint8_t> sector, uint64_t deviceOffset, bool fat32) {
  Parsed<FatBoot> decoded = DecodeFatBoot(SectorView(sector), deviceOffset);
  // The other layout's test owns the sector.
  if (decoded.valid() && (decoded->width == FatWidth::Fat32) != fat32) return NotThis{};
  return WithMarks(std::move(decoded), "FAT boot sector", deviceOffset, [](StructureCheck& check, const FatBoot& b) {
    check.Require(StartsLikeBootCode(b.jump, b.nop), 0, "jump", "no jump to boot code")
        .Require(IsFatMediaByte(b.media), 21, "media descriptor", "not F0 or F8 to FF")
        // The fixed root area is whole sectors of entries.
        .Require(b.rootEntries * 32 % b.bytesPerSector == 0, 17, "root entries", "do not fill whole sectors")
        .Require(b.width != FatWidth::Fat32 || b.IsValidCluster(b.rootCluster), 44, "root cluster",
                 "outside the data area");
  });
}

}  // namespace

Parsed<NtfsBoot> CheckNtfsBoot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  const ByteView s = SectorView(sector);
  return WithMarks(DecodeNtfsBoot(s, deviceOffset), "NTFS boot sector", deviceOffset,
                   [&s](StructureCheck& check, const NtfsBoot& b) {
                     check.Require(StartsLikeBootCode(b.jump, b.nop), 0, "jump", "no jump to boot code")
                         // Where FAT keeps its reserved sectors, FAT count, root
                         // entries, small total and FAT size, NTFS keeps zeros.
                         .Require(AllZero(s, 14, 21) && AllZero(s, 22, 24), 14, "reserved sectors",
                                  "FAT fields that NTFS keeps zero are set")
                         .Require(s.U32(32) == 0, 32, "total sectors (32-bit)", "set: NTFS keeps it zero")
                         .Require(b.recordBytes >= kSmallestFileRecord && b.recordBytes <= kLargestFileRecord &&
                                      b.recordBytes >= b.bytesPerSector,
                                  64, "clusters per file record", "records of neither 1 KiB nor one sector up to 4 KiB")
                         .Require(b.mftCluster < b.ClusterCount(), 48, "MFT cluster", "outside the volume")
                         .Require(b.mftMirrorCluster < b.ClusterCount(), 56, "MFT mirror cluster",
                                  "outside the volume");
                   });
}

Parsed<FatBoot> CheckFat16Boot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  return CheckFatBoot(sector, deviceOffset, false);
}

Parsed<FatBoot> CheckFat32Boot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  return CheckFatBoot(sector, deviceOffset, true);
}

Parsed<ExfatBoot> CheckExfatBoot(std::span<const uint8_t> sector, uint64_t deviceOffset) {
  const ByteView s = SectorView(sector);
  return WithMarks(DecodeExfatBoot(s, deviceOffset), "exFAT boot sector", deviceOffset,
                   [&s](StructureCheck& check, const ExfatBoot& b) {
                     const uint64_t heapEnd = b.HeapSector() + (uint64_t{b.clusterCount} << (b.clusterShift + b.UnitShift()));
                     check.Require(StartsLikeBootCode(b.jump, b.nop), 0, "jump", "no jump to boot code")
                         // The format keeps FAT's parameter block zero, so that no
                         // FAT driver takes the volume for its own.
                         .Require(AllZero(s, 11, 64), 11, "must-be-zero", "FAT fields are set")
                         .Require(heapEnd <= b.VolumeSectors(), 92, "cluster count",
                                  "the cluster heap runs past the volume's end")
                         .Require(b.IsValidCluster(b.rootCluster), 96, "root directory cluster",
                                  "outside the cluster heap");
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
