// Recognising boot sectors and MBR partition tables in raw sectors. The deep
// scan runs these over every sector, so they decide from the 512 bytes they
// are given and read nothing else.
//
// A boot sector is taken by its structure, never by what a formatter
// happens to write around it: the BIOS geometry and the media byte are
// whatever the tool, the camera or the stick's firmware chose. Each test is
// the structure's decoder (layout/) plus what makes the fields one volume:
// a jump to boot code, the fields the format keeps zero, a media byte the
// format defines, sizes and positions that lie inside the volume. What the
// fields point to (the FAT, the MFT, the boot region's checksum) is judged
// where the volume can be read (RecogniseVolume). The Check forms say which
// field refused a sector; the Is forms are what the scan calls.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/parse_result.h"
#include "layout/exfat_boot.h"
#include "layout/fat_boot.h"
#include "layout/ntfs_boot.h"
#include "layout/partition_table.h"

namespace vorsa {

Parsed<NtfsBoot> CheckNtfsBoot(std::span<const uint8_t> sector, uint64_t deviceOffset = 0);
// FAT12 and FAT16 (the FAT32 fields absent), the volumes of one kind.
Parsed<FatBoot> CheckFat16Boot(std::span<const uint8_t> sector, uint64_t deviceOffset = 0);
Parsed<FatBoot> CheckFat32Boot(std::span<const uint8_t> sector, uint64_t deviceOffset = 0);
Parsed<ExfatBoot> CheckExfatBoot(std::span<const uint8_t> sector, uint64_t deviceOffset = 0);
// The first of the four primary entries that looks like a real partition
// of at least 8 MiB with a DOS-era type (1 to 1C).
Parsed<MbrEntry> CheckPartitionTable(std::span<const uint8_t> sector, uint64_t deviceOffset = 0);

// Each takes one 512-byte sector; anything shorter is never a match.
inline bool IsNtfsBoot(std::span<const uint8_t> sector) { return CheckNtfsBoot(sector).valid(); }
inline bool IsFat16Boot(std::span<const uint8_t> sector) { return CheckFat16Boot(sector).valid(); }
inline bool IsFat32Boot(std::span<const uint8_t> sector) { return CheckFat32Boot(sector).valid(); }
inline bool IsExfatBoot(std::span<const uint8_t> sector) { return CheckExfatBoot(sector).valid(); }
inline bool IsPartitionTable(std::span<const uint8_t> sector) { return CheckPartitionTable(sector).valid(); }

}  // namespace vorsa
