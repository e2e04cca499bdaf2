/*
 * Places data for catalogues rebuilt without a volume boundary. The device's end bounds both
 * clusters and file runs. That end is diskSectorCount, or the end of the device's sector range
 * when diskSectorCount is 0.
 */
#include "filesys/fragment_places.h"

namespace vorsa {

uint64_t DeviceEndSector(const DiskInfo& device) {
  return device.diskSectorCount != 0 ? device.diskSectorCount : device.sectors().end();
}

std::optional<uint64_t> FragmentClusterSector(uint64_t dataStart, uint64_t clusterSectors, uint64_t cluster,
                                              uint64_t end) {
  if (cluster < 2 || clusterSectors == 0 || dataStart >= end) return std::nullopt;
  // Example: dataStart 100, end 110, 4-sector clusters gives ceil(10 / 4) = 3 clusters. Clusters 2
  // to 4 are placed, and cluster 4 starts at sector 108.
  if (cluster - 2 >= (end - dataStart + clusterSectors - 1) / clusterSectors) return std::nullopt;
  return dataStart + (cluster - 2) * clusterSectors;
}

bool PlaceContiguousData(FileNode& node, std::optional<uint64_t> at, uint64_t size, uint64_t end) {
  node.locationSector = at.value_or(0);
  node.size = at ? size : 0;
  // True only when nothing was cut. With at unknown, the size becomes 0, so only a zero size
  // counts as whole.
  if (!at || (size + kSectorSize - 1) / kSectorSize <= end - *at) return size == node.size;
  node.size = (end - *at) * kSectorSize;
  return false;
}

bool HoldsFiles(const PartInfo& part) {
  for (uint32_t id = 1; id < part.table.nodeCount; ++id)
    if (const FileNode* node = part.table.Find(id); node && !node->IsFolder()) return true;
  return false;
}

}  // namespace vorsa
