// The FAT12/16/32 boot sector and the volume geometry it defines.
//
// Layout (offsets in bytes, little-endian):
//     0  u8[3]  jump to the boot code (EB xx 90 or E9 xx xx)
//     3  u8[8]  OEM name
//    11  u16    bytes per sector          13  u8   sectors per cluster
//    14  u16    reserved sectors (the first FAT follows them)
//    16  u8     number of FATs            17  u16  root entries (0 on FAT32)
//    19  u16    total sectors, when below 65536 (else 0)
//    21  u8     media descriptor          22  u16  sectors per FAT (0 on FAT32)
//    24  u16    sectors per track         26  u16  heads
//    28  u32    hidden sectors            32  u32  total sectors, when 19 is 0
//  FAT12/16:                              FAT32:
//    38  u8     extended signature 29       36  u32  sectors per FAT
//    39  u32    serial number               44  u32  first cluster of the root
//    43  u8[11] label                       48  u16  FSInfo sector
//    54  u8[8]  type name "FAT12   "...     50  u16  backup boot sector
//                                           66  u8   extended signature 29
//                                           67  u32  serial number
//                                           71  u8[11] label
//                                           82  u8[8] type name "FAT32   "
//   510  u16    AA55
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

enum class FatWidth : uint8_t { Fat12 = 12, Fat16 = 16, Fat32 = 32 };

struct FatBoot {
  FatWidth width = FatWidth::Fat16;  // from the cluster count, not the type name
  uint32_t bytesPerSector = 0;       // 512 to 4096
  uint32_t sectorsPerCluster = 0;    // logical sectors, a power of two up to 128
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;             // 1 or 2
  uint32_t rootEntries = 0;          // FAT12/16 only
  uint64_t totalSectors = 0;         // logical sectors
  uint64_t fatSectors = 0;           // of one FAT
  uint32_t rootCluster = 0;          // FAT32 only; not judged by the decoder (IsValidCluster)
  uint32_t backupBootSector = 0;     // FAT32 only; 0 when none
  uint32_t serial = 0;               // 0 without the extended signature
  std::string label;                 // the boot sector's copy, blanks trimmed; empty without one
  // Derived, in logical sectors from the volume's start.
  uint64_t rootDirSectors = 0;       // the fixed root area of FAT12/16
  uint64_t dataStart = 0;            // cluster 2
  // Clusters of the data area that the FAT can describe (2 to clusterCount + 1
  // are valid cluster numbers).
  uint32_t clusterCount = 0;
  // Fields the deep scan's tests look at beyond validity.
  uint8_t jump = 0;
  uint8_t nop = 0;
  uint8_t media = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  bool namedFat12 = false;  // "FAT12" at 54
  bool namedFat16 = false;  // "FAT16" at 54
  bool namedFat32 = false;  // "FAT32" at 82

  // In the program's 512-byte sectors, from the volume's start.
  uint64_t Unit() const { return bytesPerSector / 512; }
  uint64_t ClusterSectors() const { return uint64_t{sectorsPerCluster} * Unit(); }
  uint64_t FatSector(uint32_t copy) const { return (reservedSectors + uint64_t{copy} * fatSectors) * Unit(); }
  uint64_t RootDirSector() const { return (reservedSectors + uint64_t{fatCount} * fatSectors) * Unit(); }
  uint64_t DataSector() const { return dataStart * Unit(); }
  uint64_t VolumeSectors() const { return totalSectors * Unit(); }
  // The first 512-byte sector of a valid cluster (2 to clusterCount + 1).
  uint64_t ClusterSector(uint32_t cluster) const { return DataSector() + uint64_t{cluster - 2} * ClusterSectors(); }
  bool IsValidCluster(uint64_t cluster) const { return cluster >= 2 && cluster < uint64_t{clusterCount} + 2; }
};

// Eleven blank-padded label bytes of the boot sector's copy as text, in the
// writer's code page as directory entries are (OemText); the formatters'
// "NO NAME" is no label.
std::string FatLabelText(std::span<const uint8_t> bytes);

// NotThis for a sector without the 55 AA signature, one that names itself
// NTFS or exFAT, or one with neither a FAT type name nor a FAT count.
// Damaged when the geometry is out of range or leaves no data area. The
// root cluster is not judged here: a damaged one does not make the volume
// another kind, and whoever follows it checks it.
Parsed<FatBoot> DecodeFatBoot(ByteView sector, uint64_t deviceOffset = 0);

// The media descriptors a FAT boot sector may hold: F0 (removable) and F8
// to FF (fixed disks and the old floppy formats).
bool IsFatMediaByte(uint8_t media);

// The entry `index` of a FAT of `width` whose first bytes are `table`; 0
// when it lies past them. FAT32 entries are the low 28 bits.
uint32_t FatEntryAt(ByteView table, FatWidth width, uint32_t index);

// Whether `sector`, read where a copy of the FAT of `boot` starts, is one:
// its first entry repeats the boot sector's media byte with every higher bit
// set, and nearly every entry after the two reserved ones is free, an end
// mark, a bad-cluster mark or a cluster of the volume (a sector of anything
// else gives random values). Damaged with the first reason otherwise.
std::optional<Damage> CheckFatTableStart(ByteView sector, const FatBoot& boot, uint64_t deviceOffset);

}  // namespace vorsa
