// The exFAT boot sector (sector 0 of the main boot region; a backup region
// starts at sector 12).
//
// Layout (offsets in bytes, little-endian):
//     0  u8[3]  jump (EB 76 90)           3  u8[8]  "EXFAT   "
//    11  u8[53] zero (where FAT keeps its BIOS parameters)
//    64  u64    partition offset          72  u64   volume length (sectors)
//    80  u32    FAT offset (sectors)      84  u32   FAT length (sectors)
//    88  u32    cluster heap offset       92  u32   cluster count
//    96  u32    first cluster of the root directory
//   100  u32    volume serial number     104  u16   revision
//   106  u16    volume flags             108  u8    bytes-per-sector shift
//   109  u8     sectors-per-cluster shift 110 u8    number of FATs
//   510  u16    AA55
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

struct ExfatBoot {
  uint64_t volumeLength = 0;   // volume sectors
  uint32_t fatOffset = 0;      // volume sectors from the volume's start
  uint32_t fatLength = 0;
  uint32_t heapOffset = 0;
  uint32_t clusterCount = 0;   // valid clusters are 2 to clusterCount + 1
  uint32_t rootCluster = 0;    // not judged by the decoder (IsValidCluster)
  uint32_t serial = 0;
  uint16_t flags = 0;
  uint8_t sectorShift = 0;     // 9 to 12: 4096-byte sectors exist on 4Kn disks
  uint8_t clusterShift = 0;    // sectors per cluster; clusters are at most 32 MiB
  uint8_t fatCount = 0;        // 1, or 2 for TexFAT
  uint8_t jump = 0;
  uint8_t nop = 0;

  // In the program's 512-byte sectors, from the volume's start.
  unsigned UnitShift() const { return sectorShift - 9u; }
  uint64_t ClusterSectors() const { return uint64_t{1} << (clusterShift + UnitShift()); }
  uint64_t ClusterBytes() const { return uint64_t{1} << (clusterShift + sectorShift); }
  uint64_t FatSector() const { return uint64_t{fatOffset} << UnitShift(); }
  uint64_t FatSectors() const { return uint64_t{fatLength} << UnitShift(); }
  uint64_t HeapSector() const { return uint64_t{heapOffset} << UnitShift(); }
  uint64_t VolumeSectors() const { return volumeLength << UnitShift(); }
  bool IsValidCluster(uint64_t cluster) const { return cluster >= 2 && cluster < uint64_t{clusterCount} + 2; }
  uint64_t ClusterSector(uint32_t cluster) const { return HeapSector() + (uint64_t{cluster - 2} << (clusterShift + UnitShift())); }
};

// NotThis for a sector without the 55 AA signature or the "EXFAT   " name.
// Damaged when a shift, the FAT or the cluster heap is out of range; the root
// cluster is left to whoever follows it.
Parsed<ExfatBoot> DecodeExfatBoot(ByteView sector, uint64_t deviceOffset = 0);

// The sectors of a boot region: the boot sector, eight extended boot
// sectors, the OEM parameters, a reserved sector, and the checksum sector.
inline constexpr uint32_t kExfatBootRegionSectors = 12;

// Whether `region` (a boot region of `boot`'s sector size, all 12 sectors)
// carries the checksum of its first eleven sectors in every word of its
// twelfth, as the format writes it. The volume flags and the percent-in-use
// byte change while the volume is used and are left out of the sum.
std::optional<Damage> CheckExfatBootChecksum(ByteView region, const ExfatBoot& boot, uint64_t deviceOffset);

}  // namespace vorsa
