/*
 * Wraps either an NTFS cluster bitmap or a FAT/exFAT cluster map in one type. Each query is passed
 * to whichever map the variant holds. LoadVolumeFreeSpace picks the loader from the volume's
 * file-system kind. A kind it does not handle, or a map that fails to load, yields nothing rather
 * than a partial map.
 */
#include "filesys/free_space.h"

namespace vorsa {

std::vector<uint64_t> VolumeFreeSpace::FreeChunks(uint32_t chunkSectors) const {
  if (const auto* ntfs = std::get_if<FreeSpaceMap>(&map_)) return ntfs->FreeChunkStarts(chunkSectors);
  return std::get<FreeClusterMap>(map_).FreeChunks(chunkSectors);
}

bool VolumeFreeSpace::IsFreeSector(uint64_t sector, bool clusterAligned) const {
  if (const auto* ntfs = std::get_if<FreeSpaceMap>(&map_)) {
    // IsFreeSector checks that the sector lies in the volume's clusters, so
    // the offset here cannot wrap.
    return ntfs->IsFreeSector(sector) &&
           (!clusterAligned || (sector - ntfs->firstSector) % ntfs->clusterSectors == 0);
  }
  return std::get<FreeClusterMap>(map_).IsFreeSector(sector, clusterAligned);
}

std::optional<VolumeFreeSpace> LoadVolumeFreeSpace(const DiskInfo& volume, const ParseJob& job) {
  std::optional<FreeClusterMap> fatMap;
  switch (volume.fsKind) {
    case FsKind::Ntfs: {
      Parsed<FreeSpaceMap> map = LoadNtfsClusterBitmap(VolumeToPartInfo(volume), job);
      if (map) return VolumeFreeSpace(std::move(map).value());
      // Only the NTFS loader reports why it failed. A FAT or exFAT map that cannot be read simply
      // yields nothing.
      if (map.damaged()) job.Skip(map.damage());
      return std::nullopt;
    }
    case FsKind::Fat16:
    case FsKind::Fat32: fatMap = LoadFatForFreeSpace(volume); break;
    case FsKind::Exfat: fatMap = LoadExfatForFreeSpace(volume); break;
    // Any other kind has no allocation data read here, so it gets no map.
    default: return std::nullopt;
  }
  if (!fatMap) return std::nullopt;
  return VolumeFreeSpace(std::move(*fatMap));
}

}  // namespace vorsa
