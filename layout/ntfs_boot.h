// The NTFS boot sector (the volume's first sector; a backup copy sits in its
// last sector).
//
// Layout (offsets in bytes, little-endian):
//     0  u8[3]  jump to the boot code (EB xx 90)
//     3  u8[8]  OEM name "NTFS    "
//    11  u16    bytes per sector
//    13  u8     sectors per cluster; above 0x80 the negated power of two
//    14  u16    reserved sectors (0)
//    16  u8[3]  0 (where FAT keeps its FAT count and root entries)
//    21  u8     media descriptor (F8 for a fixed disk)
//    24  u16    sectors per track        26  u16  heads
//    28  u32    hidden sectors (the partition's start on its disk)
//    40  u64    total sectors of the volume (less the backup boot sector)
//    48  u64    cluster of the $MFT       56  u64  cluster of $MFTMirr
//    64  s8     clusters per file record; negative: a record is 2^-n bytes
//    68  s8     clusters per index block, coded the same way
//    72  u64    volume serial number
//   510  u16    AA55
#pragma once

#include <cstdint>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

struct NtfsBoot {
  uint32_t bytesPerSector = 0;   // 512 to 4096
  uint32_t clusterBytes = 0;     // a power of two up to 2 MiB
  uint32_t recordBytes = 0;      // a file record: a power of two, 256 to 65536
  uint32_t indexBlockBytes = 0;  // an index block: a power of two, 256 to 65536
  uint64_t totalSectors = 0;     // volume sectors of bytesPerSector
  uint64_t mftCluster = 0;
  uint64_t mftMirrorCluster = 0;
  uint64_t serial = 0;
  // Fields the deep scan's test looks at beyond validity.
  uint8_t jump = 0;
  uint8_t nop = 0;
  uint8_t media = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;

  // In the program's 512-byte sectors.
  uint64_t ClusterSectors() const { return clusterBytes / 512; }
  uint64_t VolumeSectors() const { return totalSectors * (bytesPerSector / 512); }
  uint64_t ClusterCount() const { return totalSectors / (clusterBytes / bytesPerSector); }
  uint64_t MftSector() const { return mftCluster * ClusterSectors(); }  // from the volume's start
};

// NotThis for a sector without the 55 AA signature or one that is plainly
// another file system's (FAT's table count is set, exFAT names itself).
// Damaged when a geometry field is out of range. The MFT's position is not
// judged here: a volume whose $MFT cluster is damaged is still this kind of
// volume, and whoever follows the position checks it against the volume.
// `deviceOffset` places the sector in the damage report.
Parsed<NtfsBoot> DecodeNtfsBoot(ByteView sector, uint64_t deviceOffset = 0);

// The size in bytes that a clusters-per-record or clusters-per-index-block
// byte stands for; 0 when the code is not a size at all.
uint64_t NtfsRecordSizeFromCode(uint8_t code, uint64_t clusterBytes);

}  // namespace vorsa
