/*
 * Finds the sectors that hold a FAT or exFAT file node's data. LocateFatFileData picks how many
 * bytes the file stores, then asks FatExtents or ExfatExtents for the cluster extents from the
 * node's first cluster. It then cuts those extents to the sectors that byte count needs. Each
 * failure comes back as a Damage naming the directory entry structure, placed at the partition's
 * first byte.
 */
#include "filesys/fat_file_data.h"

#include <algorithm>
#include <optional>
#include <string>

#include "filesys/exfat_volume.h"
#include "filesys/fat_volume.h"

namespace vorsa {
namespace {

// What refuses a file's data: the file's entry named a first cluster, and
// the clusters from there.
Damage DataDamage(const PartInfo& part, std::string field, std::string reason) {
  // The offset is the partition's start rather than the entry's own position, so every data damage
  // of one partition points at the same place.
  const char* structure = part.fsKind == FsKind::Exfat ? "exFAT stream extension" : "FAT directory entry";
  return Damage{structure, part.firstSector * kSectorSize, 0, std::move(field), std::move(reason)};
}

// A first cluster the volume has, or why not.
std::optional<Damage> CheckFirstCluster(const PartInfo& part, const ClusterGeometry& g, uint64_t cluster) {
  if (g.IsValid(cluster)) return std::nullopt;
  // The message states the valid range as 2 to clusterCount + 1: a volume of 1000 clusters reads
  // "2 to 1001".
  return DataDamage(part, "first cluster",
                    "cluster " + std::to_string(cluster) + " is not one of the volume's 2 to " +
                        std::to_string(uint64_t{g.clusterCount} + 1));
}

// The extents of an exFAT file's valid data.
Parsed<std::vector<Extent>> ExfatExtents(const PartInfo& part, const FileNode& node, uint64_t storedBytes) {
  const Parsed<ExfatVolume> volume = DescribeExfatVolume(part.bootSector, part.firstSector);
  if (!volume) return volume.damaged() ? volume.damage() : DataDamage(part, "boot sector", "not exFAT");
  const ClusterGeometry& g = volume->geometry;
  if (auto damage = CheckFirstCluster(part, g, node.dataRef)) return *damage;
  const ExfatStreamInfo info = ExfatStreamOf(part, node);
  ExfatStream stream;
  stream.firstCluster = node.dataRef;
  // The caller passes bytes already capped at the valid data length, so the chain is bounded by
  // that length and not by the node's full size.
  stream.bytes = storedBytes;
  stream.noFatChain = info.NoFatChain();
  stream.deleted = !node.InUse();
  std::vector<Extent> extents;
  for (uint32_t c : FollowExfatChain(stream, g, ClusterTable(ClusterTable::Kind::Exfat, part.allocTable),
                                     AllocationBitmap(part.extraTable)))
    AppendCluster(extents, g, c);
  return extents;
}

Parsed<std::vector<Extent>> FatExtents(const PartInfo& part, const FileNode& node) {
  const Parsed<FatVolume> volume = DescribeFatVolume(part.bootSector, part.firstSector);
  if (!volume) return volume.damaged() ? volume.damage() : DataDamage(part, "boot sector", "not FAT");
  if (auto damage = CheckFirstCluster(part, volume->geometry, node.dataRef)) return *damage;
  std::vector<Extent> extents;
  // A false result from FollowFatChain is not checked here. An empty extent list then fails in
  // TrimTo, because zero-byte files never reach this call.
  FollowFatChain(extents, part, node);
  return extents;
}

// Cuts the extents to `sectors` sectors; false when they hold fewer.
bool TrimTo(std::vector<Extent>& extents, uint64_t sectors) {
  uint64_t kept = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    // Example: extents of 8 and 8 sectors cut to 10. The first leaves kept at 8; the second meets
    // 8 + 8 >= 10, so it shrinks to 2 sectors and the list ends there.
    if (kept + extents[i].sectorCount >= sectors) {
      extents[i].sectorCount = sectors - kept;
      extents.resize(i + 1);
      return true;
    }
    kept += extents[i].sectorCount;
  }
  // The extents ran out before the count was reached; only a request for zero sectors counts as
  // met.
  return sectors == 0;
}

}  // namespace

Parsed<FileDataExtents> LocateFatFileData(const PartInfo& part, uint32_t nodeId) {
  const FileNode* node = part.table.Find(nodeId);
  // Only the Fat16 and Fat32 kinds take the FAT path. Any other kind except exFAT is NotThis.
  const bool fat = part.fsKind == FsKind::Fat16 || part.fsKind == FsKind::Fat32;
  if (node == nullptr || node->IsFolder() || (!fat && part.fsKind != FsKind::Exfat)) return NotThis{};
  FileDataExtents data;
  // For exFAT, bytes past the valid data length are not read, even when the node's size is larger.
  data.storedBytes = fat ? node->size : std::min(node->size, ExfatStreamOf(part, *node).validDataLength);
  // A file of zero bytes returns no extents, and its first cluster is not checked.
  if (data.storedBytes == 0) return data;
  Parsed<std::vector<Extent>> extents = fat ? FatExtents(part, *node) : ExfatExtents(part, *node, data.storedBytes);
  if (!extents) return extents.damage();
  data.extents = std::move(extents).value();
  // Rounds the byte count up to whole 512-byte sectors: 1000 bytes need 2 sectors.
  if (!TrimTo(data.extents, (data.storedBytes + 511) / 512))
    return DataDamage(part, "size",
                      "the clusters from cluster " + std::to_string(node->dataRef) + " reach the volume's end before " +
                          std::to_string(data.storedBytes) + " bytes");
  return data;
}

}  // namespace vorsa
