// Which parts of a FAT12/16/32 or exFAT volume hold no file's data, for the
// modes that read only free space (deleted files, emptied recycle bin): the
// chunks the scan reads, and the test of a sector found on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "filesys/fat/cluster_chain.h"
#include "foundation/records.h"

namespace vorsa {

class FreeClusterMap {
 public:
  // A FAT volume: a cluster is free when its entry is 0.
  FreeClusterMap(const ClusterGeometry& geometry, uint64_t volumeFirst, uint64_t volumeSectors,
                 ClusterTable::Kind kind, std::vector<uint8_t> fat);
  // An exFAT volume: a cluster is free when its bitmap bit is 0.
  FreeClusterMap(const ClusterGeometry& geometry, uint64_t volumeFirst, uint64_t volumeSectors,
                 std::vector<uint8_t> bitmap);

  // A cluster the map does not cover (a table cut short) counts as free, so
  // that its sectors are read rather than missed.
  bool IsFreeCluster(uint64_t cluster) const;
  // Whether absolute `sector` lies where no file's data is: in a free
  // cluster, or in the volume's tail past its last cluster. Sectors before
  // the data area (boot sectors, tables, the fixed root) are the volume's
  // own and never free. With `clusterAligned` only a cluster's first sector
  // counts.
  bool IsFreeSector(uint64_t sector, bool clusterAligned) const;
  // The starts of the `chunkSectors`-long chunks (aligned to that size, on
  // the device) that overlap the volume and hold the start of the data
  // area, its last sector, or a free cluster.
  std::vector<uint64_t> FreeChunks(uint32_t chunkSectors) const;

 private:
  ClusterGeometry geometry_;
  uint64_t volumeFirst_;
  uint64_t volumeEnd_;  // one past the volume's last sector
  bool bitmap_;
  ClusterTable::Kind kind_ = ClusterTable::Kind::Fat16;
  std::vector<uint8_t> bytes_;
};

// The first FAT of a FAT12/16/32 volume (at most 128 MiB of it). Nothing when
// its boot sector is not one or the FAT cannot be read; no second FAT is tried.
std::optional<FreeClusterMap> LoadFatForFreeSpace(const DiskInfo& volume);
// The allocation bitmap of an exFAT volume. Nothing when there is none.
std::optional<FreeClusterMap> LoadExfatForFreeSpace(const DiskInfo& volume);

}  // namespace vorsa
