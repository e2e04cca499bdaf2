/*
 * Helpers shared by the FAT and exFAT fragment rebuilders. They bound everything by the device's
 * end sector, map a cluster to its sector from a voted cluster 2, make the catalogue record, and
 * give each node one contiguous run of data, reporting when that run had to be cut.
 */
#include "filesys/rebuild/fragment_places.h"

#include "catalogue/node_table.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

// Gives `node` its data as one run of `size` bytes from sector `at`: cut at
// `end`, and none when `at` is unknown. False when the size was cut.
bool PlaceContiguousData(FileNode& node, std::optional<uint64_t> at, uint64_t size, uint64_t end) {
  // With no known sector the node gets sector 0 and size 0, and it counts as whole only if its
  // size was 0.
  node.locationSector = at.value_or(0);
  node.size = at ? size : 0;
  // Rounds the size up to whole sectors before comparing it with what is left. A 3-sector size
  // starting 2 sectors before the end is cut to 2 sectors, and false is returned.
  if (!at || (size + kSectorSize - 1) / kSectorSize <= end - *at) return size == node.size;
  node.size = (end - *at) * kSectorSize;
  return false;
}

}  // namespace

uint64_t DeviceEndSector(const DiskInfo& device) {
  // A disk sector count of 0 falls back to the end of the device's sector range.
  return device.diskSectorCount != 0 ? device.diskSectorCount : device.sectors().end();
}

std::optional<uint64_t> FragmentClusterSector(uint64_t dataStart, uint64_t clusterSectors, uint64_t cluster,
                                              uint64_t end) {
  if (cluster < 2 || clusterSectors == 0 || dataStart >= end) return std::nullopt;
  // The count of clusters rounds up, so a partial cluster at the end still counts. With dataStart
  // 100, 8-sector clusters and end 117, clusters 2 to 4 exist (cluster 4 at 116) and cluster 5
  // does not.
  if (cluster - 2 >= (end - dataStart + clusterSectors - 1) / clusterSectors) return std::nullopt;
  return dataStart + (cluster - 2) * clusterSectors;
}

PartInfo FragmentCatalogueRecord(FsKind kind, const char* fsName, uint64_t firstSector, const DiskInfo& device) {
  PartInfo part;
  part.fsKind = kind;
  part.tableRole = 2;
  part.firstSector = firstSector;
  const uint64_t end = DeviceEndSector(device);
  // A first sector at or past the end gives a count of 0 rather than wrapping.
  part.sectorCount = firstSector < end ? end - firstSector : 0;
  part.openPath = device.openPath;
  part.deviceKind = device.deviceKind;
  part.driveNumber = device.driveNumber;
  part.volumeLabel = GetText("RebuiltFromFragments");
  part.fsName = fsName;
  CreateRootAndLostFolders(part);
  return part;
}

NodeValue FragmentNode(const FragmentEntry& entry, const FragmentHeap& heap, bool& whole) {
  NodeValue node;
  node.parentId = entry.parentId;
  node.name = entry.name;
  node.dataRef = entry.firstCluster;
  node.created = entry.created;
  node.modified = entry.modified;
  node.SetKind(entry.folder ? (entry.deleted ? NodeKind::DeletedFolder : NodeKind::Folder)
                            : (entry.deleted ? NodeKind::DeletedFile : NodeKind::File));
  const auto at = FragmentClusterSector(heap.dataStart, heap.clusterSectors, entry.firstCluster, heap.end);
  // Folders are given size 0, so only their location is set and their run is never cut.
  whole = PlaceContiguousData(node, at, entry.folder ? 0 : entry.size, heap.end);
  return node;
}

bool HoldsFiles(const PartInfo& part) {
  // Starts at id 1 and checks every id up to nodeCount; folders, including the root and lost-files
  // folders, never count as files.
  for (uint32_t id = 1; id < part.table.nodeCount; ++id)
    if (const FileNode* node = part.table.Find(id); node && !node->IsFolder()) return true;
  return false;
}

}  // namespace vorsa
