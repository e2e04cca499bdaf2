#include "filesys/free_space.h"

#include "filesys/fat_free_space.h"
#include "filesys/ntfs_bitmap.h"

namespace vorsa {

std::optional<std::vector<uint64_t>> FreeSpaceChunks(const DiskInfo& volume, const ParseJob& job,
                                                     uint32_t chunkSectors) {
  std::optional<FreeClusterMap> fatMap;
  switch (volume.fsKind) {
    case FsKind::Ntfs: {
      Parsed<FreeSpaceMap> map = LoadNtfsClusterBitmap(VolumeToPartInfo(volume), job);
      if (map) return map->FreeChunkStarts(chunkSectors);
      if (map.damaged()) job.Skip(map.damage());
      return std::nullopt;
    }
    case FsKind::Fat16:
    case FsKind::Fat32: fatMap = LoadFatForFreeSpace(volume); break;
    case FsKind::Exfat: fatMap = LoadExfatForFreeSpace(volume); break;
    default: return std::nullopt;
  }
  if (!fatMap) return std::nullopt;
  return fatMap->FreeChunks(chunkSectors);
}

}  // namespace vorsa
