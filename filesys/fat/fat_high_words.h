// The FAT32 high-word restore.
//
// When Windows deletes a file from a FAT32 volume it clears the high 16 bits
// of the first cluster in the directory entry; the entry keeps only the low
// word. On a volume of more than 65,536 clusters the file may have started at
// any cluster (h << 16) | low. The restore picks h from what is left:
//   - folders: the candidate cluster whose first entries are "." naming that
//     cluster and ".." naming the parent folder (read from the device);
//   - files, after a scan that ran to its end: the free candidate clusters at
//     which the scan found the start of a file of the entry's type, and the
//     high words of the entries stored next to it (its neighbours, which the
//     same program wrote at about the same time).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "catalogue/node_table.h"
#include "device/sector_reader.h"
#include "filesys/fat/fat_volume.h"
#include "filesys/scan_hits.h"

namespace vorsa {

// The scan hits that start a cluster of one FAT32 volume, by cluster.
class ClusterHitMap {
 public:
  ClusterHitMap() = default;
  ClusterHitMap(const ScanHitIndex& scan, const FatVolume& volume);

  // The kind (TypeId) of the hit at the first sector of `cluster`, 0 when none.
  uint8_t KindAt(uint32_t cluster) const;
  bool empty() const { return hits_.empty(); }

 private:
  std::vector<std::pair<uint32_t, uint8_t>> hits_;  // by cluster, ascending
};

// The first cluster of a deleted FAT32 folder whose entry lost its high word:
// the candidate whose "." entry names it and whose ".." entry names
// `parentCluster` (0 for the root). Nothing when no candidate reads so.
std::optional<uint32_t> ProbeDeletedFolderCluster(const FatVolume& volume, const DeviceHandle& device,
                                                  uint32_t lowWord, uint32_t parentCluster);

// Up to five clusters (h << 16) | the low word of deleted node `id`, the high
// word taken from nodes near it in the table, free in the table, best first
// (nearest creation time). Empty unless the node is deleted and its first
// cluster is below 0x10000.
std::vector<uint32_t> NeighbourCandidates(const PartInfo& part, const ClusterTable& table, uint32_t id);

// Restores the first cluster of the deleted files among ids [firstId,
// endId) whose high word is 0, from the hits and the neighbours. Live nodes
// are never touched: their entries are whole.
void RestoreHighWords(PartInfo& part, const FatVolume& volume, const ClusterTable& table, const ClusterHitMap& hits,
                      uint32_t firstId, uint32_t endId, const ParseJob& job);

}  // namespace vorsa
