/*
 * Answers whether clusters and sectors of a FAT or exFAT volume are free, from a copy of the FAT
 * (an entry of 0 is free) or from the exFAT allocation bitmap (a clear bit is free), as bitmap_
 * records at construction. The loaders build the map from a device opened for a DiskInfo.
 * IsFreeSector and FreeChunks turn sectors into cluster numbers through the geometry and ask
 * IsFreeCluster.
 */
#include "filesys/fat/fat_free_space.h"

#include <algorithm>

#include "device/sector_reader.h"
#include "filesys/fat/exfat_volume.h"
#include "filesys/fat/fat_volume.h"

namespace vorsa {
FreeClusterMap::FreeClusterMap(const ClusterGeometry& geometry, uint64_t volumeFirst, uint64_t volumeSectors,
                               ClusterTable::Kind kind, std::vector<uint8_t> fat)
    : geometry_(geometry),
      volumeFirst_(volumeFirst),
      volumeEnd_(volumeFirst + volumeSectors),
      bitmap_(false),
      kind_(kind),
      bytes_(std::move(fat)) {}

// kind_ keeps its default here; only the FAT path reads it.
FreeClusterMap::FreeClusterMap(const ClusterGeometry& geometry, uint64_t volumeFirst, uint64_t volumeSectors,
                               std::vector<uint8_t> bitmap)
    : geometry_(geometry),
      volumeFirst_(volumeFirst),
      volumeEnd_(volumeFirst + volumeSectors),
      bitmap_(true),
      bytes_(std::move(bitmap)) {}

bool FreeClusterMap::IsFreeCluster(uint64_t cluster) const {
  if (bitmap_) {
    const std::optional<bool> allocated = AllocationBitmap(bytes_).IsAllocated(cluster);
    return !allocated || !*allocated;
  }
  const std::optional<uint32_t> entry = ClusterTable(kind_, bytes_).Entry(cluster);
  return !entry || *entry == 0;
}

bool FreeClusterMap::IsFreeSector(uint64_t sector, bool clusterAligned) const {
  // Sectors outside the volume belong to none of its files, so they count as free.
  if (sector < volumeFirst_ || sector >= volumeEnd_) return true;
  if (sector < geometry_.dataStart) return false;
  const uint64_t offset = sector - geometry_.dataStart;
  if (clusterAligned && offset % geometry_.clusterSectors != 0) return false;
  // Clusters are numbered from 2: with dataStart 100 and 8-sector clusters, sector 116 is offset
  // 16, which is cluster 4.
  const uint64_t cluster = offset / geometry_.clusterSectors + 2;
  // A number past the last cluster lies in the volume's tail, which holds no file.
  return !geometry_.IsValid(cluster) || IsFreeCluster(cluster);
}

std::vector<uint64_t> FreeClusterMap::FreeChunks(uint32_t chunkSectors) const {
  std::vector<uint64_t> chunks;
  const ClusterGeometry& g = geometry_;
  const uint64_t lastCluster = uint64_t{g.clusterCount} + 1;
  // Starts at the chunk boundary at or below the volume's first sector, so chunks line up with the
  // device rather than with the volume.
  for (uint64_t chunk = volumeFirst_ - volumeFirst_ % chunkSectors; chunk < volumeEnd_; chunk += chunkSectors) {
    const uint64_t end = chunk + chunkSectors;  // exclusive
    // Each chunk that starts at or before the data area, and each that reaches the volume's end,
    // is read without looking at clusters.
    bool wanted = chunk <= g.dataStart || end >= volumeEnd_;
    if (!wanted) {
      // With dataStart 100, 8-sector clusters and a 64-sector chunk at 128, the chunk covers
      // clusters 5 to 13, counting the ones it covers only in part.
      const uint64_t first = (chunk - g.dataStart) / g.clusterSectors + 2;
      const uint64_t last = (end - 1 - g.dataStart) / g.clusterSectors + 2;
      wanted = last > lastCluster;  // the tail past the last cluster is no file's
      for (uint64_t c = first; !wanted && c <= last; ++c) wanted = IsFreeCluster(c);
    }
    if (wanted) chunks.push_back(chunk);
  }
  return chunks;
}

std::optional<FreeClusterMap> LoadFatForFreeSpace(const DiskInfo& disk) {
  const Parsed<FatVolume> volume = DescribeFatVolume(disk.bootSector, disk.firstSector);
  const std::optional<DeviceHandle> device = OpenDevice(disk);
  if (!volume || !device) return std::nullopt;
  return FreeClusterMap(volume->geometry, disk.firstSector, disk.sectorCount, volume->tableKind,
                        ReadFat(*volume, *device, ParseJob{}, false));
}

std::optional<FreeClusterMap> LoadExfatForFreeSpace(const DiskInfo& disk) {
  const Parsed<ExfatVolume> volume = DescribeExfatVolume(disk.bootSector, disk.firstSector);
  const std::optional<DeviceHandle> device = OpenDevice(disk);
  if (!volume || !device) return std::nullopt;
  PartInfo part;
  // The scratch PartInfo only carries the tables that LoadExfatTables fills. A stop or a missing
  // bitmap gives no map, and the FAT it also loads is dropped.
  if (!LoadExfatTables(part, *volume, *device, ParseJob{}) || part.extraTable.empty()) return std::nullopt;
  return FreeClusterMap(volume->geometry, disk.firstSector, disk.sectorCount, std::move(part.extraTable));
}

}  // namespace vorsa
