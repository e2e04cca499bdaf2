// The cluster bitmap of an NTFS volume ($Bitmap, record 6): one bit per
// cluster, least significant bit first, set when the cluster is in use. The
// file-system modes read only the chunks that hold free clusters, and the
// deep scan's instant checks ask whether a sector is free.
#pragma once

#include <cstdint>
#include <vector>

#include "filesys/parse_file_sys.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"

namespace vorsa {

struct FreeSpaceMap {
  uint64_t firstSector = 0;  // of cluster 0, on the device
  uint64_t clusterSectors = 0;
  uint64_t clusterCount = 0;
  std::vector<uint8_t> bits;  // (clusterCount + 7) / 8 bytes

  bool ClusterInUse(uint64_t cluster) const { return (bits[cluster / 8] >> (cluster % 8) & 1) != 0; }
  // Whether `sector` lies in a free cluster of the volume; sectors outside the
  // volume's clusters are not free.
  bool IsFreeSector(uint64_t sector) const;
  // The starts of the `chunkSectors`-aligned chunks that hold a sector of a
  // free cluster, ascending.
  std::vector<uint64_t> FreeChunkStarts(uint64_t chunkSectors) const;
};

// Reads the bitmap of `part`'s volume through its MFT record (fixed up),
// exactly one bit per cluster of the volume. Damaged when the volume cannot
// be read, the bitmap is shorter than its clusters, or above 1 GiB.
Parsed<FreeSpaceMap> LoadNtfsClusterBitmap(const PartInfo& part, const ParseJob& job);

}  // namespace vorsa
