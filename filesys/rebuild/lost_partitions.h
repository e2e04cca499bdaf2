// Partitions rebuilt from what a deep scan found, where no partition table
// lists them any more.
//
// A boot sector met anywhere on the device (the volume's own, or the backup
// copy NTFS keeps in its last sector, FAT32 six sectors in and exFAT twelve
// sectors in) becomes a partition when the structures it points to are
// where it says: the MFT's first records, the first FAT sector, the root
// directory. Those reads keep random data that happens to look like a boot
// sector, and a backup copy taken for the volume's first sector, from
// becoming partitions.
#pragma once

#include <cstdint>
#include <optional>

#include "device/sector_reader.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"
#include "layout/fat_boot.h"
#include "layout/ntfs_boot.h"

namespace vorsa {

// Whether an NTFS volume with boot sector `boot` starts at `start`: of the
// first 256 record slots of its MFT, more than 64 hold a file record with
// its own number, or the first 16 do (the system files every volume has;
// a volume formatted a moment ago has few more).
bool IsPlausibleNtfsStart(const DeviceHandle& device, const NtfsBoot& boot, uint64_t start);

// Whether a FAT volume with boot sector `boot` starts at `start`: the first
// sector of its first FAT (or, failing that, of its second) is one
// (CheckFatTableStart). CheckFatStart says why not.
bool IsPlausibleFatStart(const DeviceHandle& device, const FatBoot& boot, uint64_t start);
std::optional<Damage> CheckFatStart(const DeviceHandle& device, const FatBoot& boot, uint64_t start);

// The partition whose boot sector, or backup boot sector, `boot` is, found at
// absolute `sector` of `device` (read through `handle`): its start, its
// length from the boot sector, its kind and label. Read through the
// device's openPath at absolute sectors, like a partition of a table; its
// catalogue is empty. Nothing when the structures the boot sector points to
// are not where they should be, at `sector` or at the start a backup copy
// gives; `refused` then says what was missing.
std::optional<PartInfo> PartitionFromBootHit(const DeviceHandle& handle, const DiskInfo& device, const BootSector& boot,
                                             uint64_t sector, Damage* refused = nullptr);

}  // namespace vorsa
