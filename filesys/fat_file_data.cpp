#include "filesys/fat_file_data.h"

#include <algorithm>

#include "filesys/exfat_volume.h"
#include "filesys/fat_volume.h"

namespace vorsa {
namespace {

// The extents of an exFAT file's valid data.
std::optional<std::vector<Extent>> ExfatExtents(const PartInfo& part, const FileNode& node, uint64_t storedBytes) {
  const Parsed<ExfatVolume> volume = DescribeExfatVolume(part.bootSector, part.firstSector);
  if (!volume) return std::nullopt;
  const ExfatStreamInfo info = ExfatStreamOf(part, node);
  ExfatStream stream;
  stream.firstCluster = node.dataRef;
  stream.bytes = storedBytes;
  stream.noFatChain = info.NoFatChain();
  stream.deleted = !node.InUse();
  std::vector<Extent> extents;
  const ClusterGeometry& g = volume->geometry;
  for (uint32_t c : FollowExfatChain(stream, g, ClusterTable(ClusterTable::Kind::Exfat, part.allocTable),
                                     AllocationBitmap(part.extraTable)))
    AppendCluster(extents, g, c);
  return extents;
}

// Cuts the extents to `sectors` sectors; false when they hold fewer.
bool TrimTo(std::vector<Extent>& extents, uint64_t sectors) {
  uint64_t kept = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    if (kept + extents[i].sectorCount >= sectors) {
      extents[i].sectorCount = sectors - kept;
      extents.resize(i + 1);
      return true;
    }
    kept += extents[i].sectorCount;
  }
  return sectors == 0;
}

}  // namespace

std::optional<FileDataExtents> LocateFatFileData(const PartInfo& part, uint32_t nodeId) {
  const FileNode* node = part.table.Find(nodeId);
  if (node == nullptr || node->IsFolder()) return std::nullopt;
  FileDataExtents data;
  switch (part.fsKind) {
    case FsKind::Exfat: {
      data.storedBytes = std::min(node->size, ExfatStreamOf(part, *node).validDataLength);
      if (data.storedBytes == 0) return data;
      std::optional<std::vector<Extent>> extents = ExfatExtents(part, *node, data.storedBytes);
      if (!extents) return std::nullopt;
      data.extents = std::move(*extents);
      break;
    }
    case FsKind::Fat16:
    case FsKind::Fat32:
      data.storedBytes = node->size;
      if (data.storedBytes == 0) return data;
      if (!FollowFatChain(data.extents, part, *node)) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  if (data.extents.empty() || !TrimTo(data.extents, (data.storedBytes + 511) / 512)) return std::nullopt;
  return data;
}

}  // namespace vorsa
