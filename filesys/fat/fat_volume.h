// A FAT12/16/32 volume read into its partition's catalogue: the table, the
// directory tree with live and deleted entries, and the clusters of a file.
//
// What each node gets: dataRef = first cluster; locationSector = the absolute
// sector of that cluster (0 when the entry has none); size, created and
// modified from the entry; folders get typeId 231. The FAT copy stays in the
// record's allocTable (as it lies on disk, entries of the volume's own width)
// for FollowFatChain.
#pragma once

#include <cstdint>
#include <vector>

#include "catalogue/node_table.h"
#include "device/sector_reader.h"
#include "filesys/fat/cluster_chain.h"
#include "filesys/parse_file_sys.h"
#include "foundation/parse_result.h"
#include "layout/fat_boot.h"

namespace vorsa {

// The sector of a subdirectory's first cluster: what a directory sector found
// by the scan is. TypeId 231.
inline constexpr uint8_t kFatDirectoryTypeId = 231;

// The boot sector's geometry placed on the device.
struct FatVolume {
  FatBoot boot;
  ClusterGeometry geometry;  // absolute sectors
  ClusterTable::Kind tableKind = ClusterTable::Kind::Fat16;
  uint64_t fatStart = 0;     // absolute sector of the first FAT
  uint64_t fatSectors = 0;   // 512-byte sectors of one FAT
  uint64_t rootStart = 0;    // FAT12/16: absolute sector of the fixed root area
  uint64_t rootSectors = 0;

  bool IsFat32() const { return boot.width == FatWidth::Fat32; }
  // The table as loaded into `allocTable`.
  ClusterTable Table(const std::vector<uint8_t>& allocTable) const { return ClusterTable(tableKind, allocTable); }
};

// The volume whose boot sector `boot` is, starting at `firstSector`.
Parsed<FatVolume> DescribeFatVolume(const BootSector& boot, uint64_t firstSector);

// ParseFatVolume (parse_file_sys.h) on a device already open.
bool ParseFatVolume(PartInfo& part, const ParseJob& job, const DeviceHandle& device);

// The first FAT, and with `secondCopy` the second where the first cannot be
// read. Only the entries of the volume's clusters are kept, at most 128 MiB.
std::vector<uint8_t> ReadFat(const FatVolume& volume, const DeviceHandle& device, const ParseJob& job,
                             bool secondCopy);

// Loads the first FAT into part.allocTable, sector ranges it cannot read from
// the second. Only the entries of the volume's clusters are kept, at most
// 128 MiB; chains through entries past that continue with the next cluster.
// False when stopped.
bool LoadAllocationTable(PartInfo& part, const FatVolume& volume, const DeviceHandle& device, const ParseJob& job);

// The extents of a file node's clusters, in file order, consecutive clusters
// merged, enough to hold its size: a live file follows its chain; a deleted
// one, whose entries were cleared, is read from its first cluster on through
// the free clusters (those in use now belong to other files). A live chain
// that ends early or runs into a free entry continues with the next cluster,
// unless the file's size is more than the volume holds: then its chain ends
// at its end mark. A chain that comes back to a cluster it holds ends there,
// with the reason in `shortReason`. False when the node is not a file or
// yields no cluster.
bool FollowFatChain(std::vector<Extent>& extents, const PartInfo& part, const FileNode& node,
                    std::string* shortReason = nullptr);

}  // namespace vorsa
