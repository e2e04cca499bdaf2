/*
 * Turns a FAT16, FAT32 or exFAT file node into the absolute sectors that hold its data.
 * LocateFatFileData picks how many bytes are stored, gets cluster extents from FatExtents or
 * ExfatExtents, and trims them to whole sectors. Those two read the boot sector's geometry and
 * follow the FAT (and for exFAT the bitmap) kept in the PartInfo. Any damage reason shrinks the
 * reported size to what the extents hold.
 */
#include "filesys/fat/fat_file_data.h"

#include <algorithm>
#include <optional>
#include <string>

#include "filesys/fat/exfat_volume.h"
#include "filesys/fat/fat_volume.h"

namespace vorsa {
namespace {

// What refuses a file's data: the file's entry named a first cluster, and
// the clusters from there.
Damage DataDamage(const PartInfo& part, std::string field, std::string reason) {
  const char* structure = part.fsKind == FsKind::Exfat ? "exFAT stream extension" : "FAT directory entry";
  // The damage is placed at the volume's start, firstSector * kSectorSize, not at the entry
  // itself.
  return Damage{structure, part.firstSector * kSectorSize, 0, std::move(field), std::move(reason)};
}

// A first cluster the volume has, or why not.
std::optional<Damage> CheckFirstCluster(const PartInfo& part, const ClusterGeometry& g, uint64_t cluster) {
  // Valid cluster numbers start at 2, so a volume of 1000 clusters accepts 2 to 1001, as the
  // message says.
  if (g.IsValid(cluster)) return std::nullopt;
  return DataDamage(part, "first cluster",
                    "cluster " + std::to_string(cluster) + " is not one of the volume's 2 to " +
                        std::to_string(uint64_t{g.clusterCount} + 1));
}

// Why a file is shorter than its entry says, when it is.
struct Extents {
  std::vector<Extent> extents;
  std::string damage;
};

// Whether `bytes` fit in the volume's clusters.
bool SizeFits(const ClusterGeometry& g, uint64_t bytes) {
  // Rounds up to whole clusters: with 10 clusters of 4096 bytes, 40960 bytes fit, but 40961 would
  // need an 11th cluster and do not.
  return (bytes + g.ClusterBytes() - 1) / g.ClusterBytes() <= g.clusterCount;
}

std::string SizeDamage(uint64_t bytes, const ClusterGeometry& g) {
  return "its size of " + std::to_string(bytes) + " bytes is more than the volume's " +
         std::to_string(uint64_t{g.clusterCount} * g.ClusterBytes()) + " bytes of clusters hold";
}

// The extents of an exFAT file's valid data.
Parsed<Extents> ExfatExtents(const PartInfo& part, const FileNode& node, uint64_t storedBytes) {
  const Parsed<ExfatVolume> volume = DescribeExfatVolume(part.bootSector, part.firstSector);
  if (!volume) return volume.damaged() ? volume.damage() : DataDamage(part, "boot sector", "not exFAT");
  const ClusterGeometry& g = volume->geometry;
  if (auto damage = CheckFirstCluster(part, g, node.dataRef)) return *damage;
  const ExfatStreamInfo info = ExfatStreamOf(part, node);
  ExfatStream stream;
  stream.firstCluster = node.dataRef;
  stream.bytes = storedBytes;
  stream.noFatChain = info.NoFatChain();
  stream.deleted = !node.InUse();
  Extents out;
  // A size no volume of this geometry holds: the chain is the file.
  if (!SizeFits(g, node.size)) {
    // With no size to trust, the stream runs to the chain's end mark, as the root directory does,
    // and the damage records why.
    stream.sizeKnown = false;
    out.damage = SizeDamage(node.size, g);
  }
  std::string loop;
  for (uint32_t c : FollowExfatChain(stream, g, ClusterTable(ClusterTable::Kind::Exfat, part.allocTable),
                                     AllocationBitmap(part.extraTable), &loop))
    AppendCluster(out.extents, g, c);
  // A loop's reason replaces the size reason, since the loop is what cut the clusters short.
  if (!loop.empty()) out.damage = loop;
  return out;
}

Parsed<Extents> FatExtents(const PartInfo& part, const FileNode& node) {
  const Parsed<FatVolume> volume = DescribeFatVolume(part.bootSector, part.firstSector);
  if (!volume) return volume.damaged() ? volume.damage() : DataDamage(part, "boot sector", "not FAT");
  const ClusterGeometry& g = volume->geometry;
  if (auto damage = CheckFirstCluster(part, g, node.dataRef)) return *damage;
  // A deleted file's clusters are found by its size alone.
  if (!SizeFits(g, node.size) && !node.InUse()) return DataDamage(part, "size", SizeDamage(node.size, g));
  Extents out;
  if (!SizeFits(g, node.size)) out.damage = SizeDamage(node.size, g);
  std::string loop;
  FollowFatChain(out.extents, part, node, &loop);
  if (!loop.empty()) out.damage = loop;
  return out;
}

// Cuts the extents to `sectors` sectors; the sectors they then hold.
uint64_t TrimTo(std::vector<Extent>& extents, uint64_t sectors) {
  uint64_t kept = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    // Extents of 8, 8 and 8 sectors cut to 10 keep 8 and 2; an exact fit at a boundary keeps that
    // extent whole.
    if (kept + extents[i].sectorCount >= sectors) {
      extents[i].sectorCount = sectors - kept;
      extents.resize(i + 1);
      return sectors;
    }
    kept += extents[i].sectorCount;
  }
  return kept;
}

}  // namespace

Parsed<FileDataExtents> LocateFatFileData(const PartInfo& part, uint32_t nodeId) {
  const FileNode* node = part.table.Find(nodeId);
  // Only the Fat16 and Fat32 kinds take the FAT path; exFAT takes the other path and every other
  // kind is NotThis.
  const bool fat = part.fsKind == FsKind::Fat16 || part.fsKind == FsKind::Fat32;
  if (node == nullptr || node->IsFolder() || (!fat && part.fsKind != FsKind::Exfat)) return NotThis{};
  FileDataExtents data;
  data.size = node->size;
  // exFAT bytes past the valid data length are not read from disk, so only the smaller of the two
  // is located.
  data.storedBytes = fat ? node->size : std::min(node->size, ExfatStreamOf(part, *node).validDataLength);
  // An empty file, or an exFAT file with no valid data, gets no extents and needs no geometry.
  if (data.storedBytes == 0) return data;
  Parsed<Extents> found = fat ? FatExtents(part, *node) : ExfatExtents(part, *node, data.storedBytes);
  if (!found) return found.damage();
  Extents extents = std::move(found).value();
  data.extents = std::move(extents.extents);
  data.damage = std::move(extents.damage);
  // Rounds up to 512-byte sectors: 1000 stored bytes want 2.
  const uint64_t wanted = (data.storedBytes + 511) / 512;
  const uint64_t held = TrimTo(data.extents, wanted);
  if (held < wanted && data.damage.empty())
    data.damage = "the clusters from cluster " + std::to_string(node->dataRef) + " reach the volume's end before " +
                  std::to_string(data.storedBytes) + " bytes";
  if (!data.damage.empty()) {
    // With any damage the file shrinks to what was found: 3 held sectors cut 5000 stored bytes to
    // 1536, and size follows.
    data.storedBytes = std::min(data.storedBytes, held * 512);
    data.size = data.storedBytes;
  }
  return data;
}

}  // namespace vorsa
