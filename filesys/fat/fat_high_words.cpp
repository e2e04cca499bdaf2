/*
 * Gives deleted FAT entries whose first cluster is only a low word a full cluster number.
 * ClusterHitMap turns the scan's hits into a sorted list of clusters and their types.
 * RestoreHighWords tries each possible high word with the entry's low word and keeps a free
 * cluster where a file of the entry's type was found. Failing that, it uses NeighbourCandidates,
 * which borrows the high word of entries with nearby ids and close creation times.
 * ProbeDeletedFolderCluster does the same for a folder by reading the dot entries of each
 * candidate.
 */
#include "filesys/fat/fat_high_words.h"

#include <algorithm>
#include <array>

#include "carve/file_types.h"
#include "layout/fat_directory.h"

namespace vorsa {
namespace {

// The first cluster number that needs a high word.
constexpr uint32_t kLowWordEnd = 0x10000;
// Bits 16 to 27 of a cluster number.
constexpr uint32_t kHighWordMask = 0x0FFF0000;
constexpr size_t kMaxNeighbourCandidates = 5;
// How many ids on each side of the entry are searched.
constexpr uint32_t kNeighbourReach = 1000;
// With a candidate in hand, neighbours further than this are not looked at.
constexpr uint32_t kNeighbourEnough = 50;
// The highest type id matched against the scan's hits: file types and the
// sector kinds up to the FAT directory kinds.
constexpr uint8_t kLastMatchedType = 236;

// The high words a cluster of this volume can have.
uint32_t HighestHighWord(const FatVolume& volume) { return (volume.geometry.clusterCount + 1) >> 16; }

uint64_t Distance(PackedTime a, PackedTime b) { return a > b ? uint64_t{a} - b : uint64_t{b} - a; }

}  // namespace

ClusterHitMap::ClusterHitMap(const ScanHitIndex& scan, const FatVolume& volume) {
  const ClusterGeometry& g = volume.geometry;
  scan.VisitHits(g.dataStart, uint64_t{g.clusterCount} * g.clusterSectors, [&](uint64_t sector, uint8_t kind) {
    if (sector < g.dataStart || kind == 0) return;
    const uint64_t offset = sector - g.dataStart;
    // Only a hit at a cluster's first sector can be where a file starts.
    if (offset % g.clusterSectors != 0) return;
    const uint64_t cluster = offset / g.clusterSectors + 2;
    if (g.IsValid(cluster)) hits_.emplace_back(static_cast<uint32_t>(cluster), kind);
  });
  // Stable sort followed by unique keeps, for a cluster with several hits, the kind that was
  // visited first.
  std::stable_sort(hits_.begin(), hits_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  hits_.erase(std::unique(hits_.begin(), hits_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              hits_.end());
}

uint8_t ClusterHitMap::KindAt(uint32_t cluster) const {
  const auto it = std::lower_bound(hits_.begin(), hits_.end(), cluster,
                                   [](const auto& hit, uint32_t c) { return hit.first < c; });
  return it != hits_.end() && it->first == cluster ? it->second : 0;
}

std::optional<uint32_t> ProbeDeletedFolderCluster(const FatVolume& volume, const DeviceHandle& device,
                                                  uint32_t lowWord, uint32_t parentCluster) {
  const ClusterGeometry& g = volume.geometry;
  std::array<uint8_t, 512> sector{};
  for (uint32_t high = 0; high <= HighestHighWord(volume); ++high) {
    const uint32_t cluster = high << 16 | lowWord;
    if (!g.IsValid(cluster) || !ReadSectors(device, sector.data(), g.SectorOf(cluster), 1)) continue;
    const std::optional<DotEntries> dots = DecodeDotEntries(ByteView(sector.data(), sector.size()), true);
    // A folder's first sector starts with its dot entries, which must name the cluster itself and
    // then the parent. A parentCluster of 0 also accepts a parent given as the root cluster.
    if (!dots || dots->self != cluster) continue;
    if (dots->parent == parentCluster || (parentCluster == 0 && dots->parent == volume.boot.rootCluster))
      return cluster;
  }
  return std::nullopt;
}

std::vector<uint32_t> NeighbourCandidates(const PartInfo& part, const ClusterTable& table, uint32_t id) {
  const FileNode* node = part.table.Find(id);
  // Only a deleted entry whose first cluster fits in the low word needs candidates.
  if (node == nullptr || node->InUse() || node->dataRef >= kLowWordEnd) return {};
  const uint32_t lowWord = node->dataRef;
  const PackedTime created = node->created;
  struct Candidate {
    uint32_t cluster;
    uint64_t distance;
  };
  std::vector<Candidate> kept;
  auto consider = [&](uint32_t otherId) {
    if (otherId <= kRootNodeId || otherId >= part.table.nodeCount) return;
    const FileNode* other = part.table.Find(otherId);
    // Only a live entry, or one whose first cluster already has a high word, lends its high word.
    if (other == nullptr || !(other->InUse() || other->dataRef >= kLowWordEnd)) return;
    const uint32_t cluster = (other->dataRef & 0xFFFF0000u) | lowWord;
    if (!table.IsFree(cluster)) return;
    const uint64_t distance = Distance(other->created, created);
    // Keeps one candidate per cluster, with the smaller time distance.
    const auto same = std::find_if(kept.begin(), kept.end(), [&](const Candidate& c) { return c.cluster == cluster; });
    if (same != kept.end()) {
      if (same->distance <= distance) return;
      kept.erase(same);
    }
    // kept stays sorted by distance, with a new candidate going before equal ones, and is cut to
    // the five nearest.
    const auto at = std::find_if(kept.begin(), kept.end(), [&](const Candidate& c) { return c.distance >= distance; });
    kept.insert(at, Candidate{cluster, distance});
    if (kept.size() > kMaxNeighbourCandidates) kept.pop_back();
  };
  for (uint32_t i = 0; i < kNeighbourReach; ++i) {
    consider(id + i);
    // The test i <= id keeps id - i from wrapping below zero.
    if (i != 0 && i <= id) consider(id - i);
    // Stops at an exact match of creation time, or after 50 steps once anything has been found.
    if (!kept.empty() && (kept.front().distance == 0 || i >= kNeighbourEnough)) break;
  }
  std::vector<uint32_t> clusters;
  for (const Candidate& c : kept) clusters.push_back(c.cluster);
  return clusters;
}

void RestoreHighWords(PartInfo& part, const FatVolume& volume, const ClusterTable& table, const ClusterHitMap& hits,
                      uint32_t firstId, uint32_t endId, const ParseJob& job) {
  // With 200000 clusters the highest number is 200001, whose high word is 3, so high words 0 to 3
  // are tried. Under 65535 clusters every high word is 0 and nothing is done.
  const uint32_t highest = HighestHighWord(volume);
  if (highest == 0) return;  // every cluster number fits in the low word
  endId = std::min(endId, part.table.nodeCount);
  for (uint32_t id = firstId; id < endId; ++id) {
    if (job.StopRequested()) return;
    const FileNode* node = part.table.Find(id);
    if (node == nullptr || node->InUse() || node->IsFolder() || node->size == 0) continue;
    const uint32_t lowWord = node->dataRef;
    // Skips entries that already carry a high word, and low words below 2, which name no data
    // cluster.
    if ((lowWord & kHighWordMask) != 0 || lowWord < 2 || lowWord >= kLowWordEnd) continue;

    std::optional<uint32_t> chosen;
    auto bestNeighbour = [&] {
      const std::vector<uint32_t> neighbours = NeighbourCandidates(part, table, id);
      if (!neighbours.empty()) chosen = neighbours.front();
      return neighbours;
    };
    const uint8_t type = node->typeId;
    // Types that the scan cannot have matched go straight to the neighbours.
    if (type < kFirstFileType || type > kLastMatchedType) {
      bestNeighbour();
    } else {
      // Free clusters with this low word at which the scan found a file of
      // the entry's type start.
      std::vector<uint32_t> signatures;
      for (uint32_t high = 0; high <= highest; ++high) {
        const uint32_t cluster = high << 16 | lowWord;
        if (table.IsFree(cluster) && hits.KindAt(cluster) == type) signatures.push_back(cluster);
      }
      if (signatures.size() == 1) {
        chosen = signatures.front();
      } else if (signatures.empty()) {
        bestNeighbour();
      } else {
        // Several files of that type could be it: a neighbour's high word
        // decides, the first candidate being the least likely (it is where
        // a file with no high word at all would lie).
        const std::vector<uint32_t> neighbours = NeighbourCandidates(part, table, id);
        if (neighbours.empty()) {
          chosen = signatures.front();
        } else {
          for (uint32_t n : neighbours)
            if (std::find(signatures.begin() + 1, signatures.end(), n) != signatures.end()) {
              chosen = n;
              break;
            }
          if (!chosen)
            chosen = *std::min_element(signatures.begin() + 1, signatures.end(), [&](uint32_t a, uint32_t b) {
              return Distance(a, neighbours.front()) < Distance(b, neighbours.front());
            });
        }
      }
    }
    if (!chosen) continue;
    FileNode* target = part.table.Find(id);
    // Both the cluster and its absolute sector are rewritten, so later reads of the file start
    // there.
    target->dataRef = *chosen;
    target->locationSector = volume.geometry.LocationOf(*chosen);
  }
}

}  // namespace vorsa
