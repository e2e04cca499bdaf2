// The partitions a device's own table lists, for scanning an image file or a
// disk whose partitions the system does not show (a loop device attached
// without partition scanning, a disk the kernel has not re-read).
//
// The table is read through the sector reader and trusted in nothing: an
// extended-boot-record chain ends at a record it has visited, at the end of
// the device, or after kMaxExtendedRecords records; a GPT is taken from the
// primary header only when its CRC and its entry array's CRC both match, and
// otherwise from the backup header in the device's last sector. Every table
// structure or entry refused is kept with its reason and skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"
#include "layout/partition_table.h"

namespace vorsa {

enum class TableScheme {
  None,         // no table and no file system at sector 0
  WholeVolume,  // a file system starts at sector 0: the device is one volume
  Mbr,          // an MBR, with its chain of extended boot records
  Gpt,
};

// More extended boot records than any partitioning tool writes; a chain
// longer than this is damaged or made to hang its reader.
inline constexpr size_t kMaxExtendedRecords = 256;
// The most partitions Linux gives one disk; a table listing more (a GPT
// array holds up to 32768 entries) is damaged or hostile, and every one of
// them would be read for its file system. The first one over is reported,
// the rest are dropped silently.
inline constexpr size_t kMaxTablePartitions = 256;

// One partition as the table lists it, numbered as Linux numbers it: primary
// entries 1 to 4 by their slot, logical partitions from 5 in chain order, GPT
// partitions by entry (the first entry is 1). The volume that fills a device
// without a table is number 0.
struct TablePartition {
  uint32_t number = 0;
  uint64_t firstSector = 0;  // absolute
  uint64_t sectorCount = 0;  // cut at the device's end
  bool bootable = false;     // MBR boot indicator 80
  bool logical = false;      // listed by an extended boot record
  uint8_t mbrType = 0;       // 0 for GPT
  Guid gptType{};
  std::string gptName;
};

struct PartitionTableWalk {
  TableScheme scheme = TableScheme::None;
  bool gptFromBackup = false;  // the primary GPT was refused and the backup used
  std::vector<TablePartition> partitions;
  std::vector<Damage> skipped;  // what was refused, in the order met
};

// Walks the tables of a device of `sectorCount` sectors that starts at
// sector 0 of `device`. Reads only the table sectors.
PartitionTableWalk WalkPartitionTable(const DeviceHandle& device, uint64_t sectorCount);

// "disk.img5", "sdb2", "loop0p3", as partitioning tools name a partition of
// the device (a "p" between a name ending in a digit and the number); the
// device's own file name for number 0.
std::string PartitionName(const DiskInfo& device, uint32_t number);

// The partition as a volume of `device` (an Image or a Disk): read through
// the device's openPath at absolute sectors, and named, typed and labelled
// from its own first sector, read through `handle`.
DiskInfo TablePartitionVolume(const DeviceHandle& handle, const DiskInfo& device, const TablePartition& partition);

// The table of `device` with each partition's volume (volumes[i] is
// walk.partitions[i]). Nothing, with the reason, when the device cannot be
// opened.
struct DeviceTable {
  PartitionTableWalk walk;
  std::vector<DiskInfo> volumes;
};
std::optional<DeviceTable> ReadDeviceTable(const DiskInfo& device, std::string* error);

// The volume of partition `number` of `device`, to scan on its own. Nothing,
// with the reason, when the device has no such partition.
std::optional<DiskInfo> TablePartitionByNumber(const DiskInfo& device, uint32_t number, std::string* error);

}  // namespace vorsa
