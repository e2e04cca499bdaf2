// The free space of a volume for the modes that read only that (deleted
// files, emptied recycle bin): the chunks holding free clusters, which the
// scan reads, and whether a sector the scan meets lies in a free cluster,
// by the volume's own allocation data.
//
// NTFS: the $Bitmap. FAT12/16/32: the first FAT, a cluster being free when
// its entry is 0. exFAT: the allocation bitmap of the root directory. In
// each, sectors before the first cluster (boot sectors, tables, the fixed
// root) are the volume's own and never free, and a cluster number is
// checked against the map before it is looked up.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "filesys/fat/fat_free_space.h"
#include "filesys/ntfs/ntfs_bitmap.h"
#include "filesys/parse_file_sys.h"
#include "foundation/records.h"

namespace vorsa {

class VolumeFreeSpace {
 public:
  explicit VolumeFreeSpace(FreeSpaceMap ntfs) : map_(std::move(ntfs)) {}
  explicit VolumeFreeSpace(FreeClusterMap fat) : map_(std::move(fat)) {}

  // The starts of the `chunkSectors`-long chunks that hold free clusters.
  std::vector<uint64_t> FreeChunks(uint32_t chunkSectors) const;
  // Whether absolute `sector` lies in a free cluster; with `clusterAligned`
  // it must also start its cluster.
  bool IsFreeSector(uint64_t sector, bool clusterAligned) const;

 private:
  std::variant<FreeSpaceMap, FreeClusterMap> map_;
};

// The free space of `volume`. Nothing for a kind without allocation data or
// when that data cannot be read (the reason, for NTFS, goes to the job's
// diagnostics): the scan then sweeps the volume, and every sector counts as
// free.
std::optional<VolumeFreeSpace> LoadVolumeFreeSpace(const DiskInfo& volume, const ParseJob& job);

}  // namespace vorsa
