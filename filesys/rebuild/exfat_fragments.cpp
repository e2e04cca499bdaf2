/*
 * Rebuilds one exFAT catalogue from folder sectors the scan found with no boot region to place
 * them. RebuildExfatFromFragments groups the sorted hit sectors into runs. EstimateClusterSize
 * takes the cluster size from the gaps between run starts, SelectAlignedRuns keeps the runs on one
 * cluster grid, and VoteHeapStart places cluster 2 from the subfolder entries each run lists.
 * FragmentWalk then reads each aligned run as a folder cluster and follows subfolders down through
 * their first clusters, storing every file entry set as a node. Its set of read clusters lasts
 * across walks, so a folder reached twice is stored once, and a catalogue holding no file is
 * dropped.
 */
#include "filesys/rebuild/exfat_fragments.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <unordered_set>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "filesys/rebuild/fragment_places.h"
#include "foundation/texts.h"
#include "layout/exfat_entry_set.h"

namespace vorsa {
namespace {

// With fewer runs there are too few gaps between run starts (19 at this bound) for the vote on the
// cluster size to mean much.
constexpr size_t kFewestRuns = 20;
// The largest cluster size tried is 2^15 sectors.
constexpr unsigned kLargestClusterShift = 15;
constexpr uint64_t kShareNumerator = 4;  // more than 4/5: 80%
constexpr uint64_t kShareDenominator = 5;
// A folder is read as one cluster, at most this much of it: no allocation
// table says how long it is.
constexpr uint64_t kFolderSectors = 0x10000 / kSectorSize;
// Caps the number of candidate bases that SelectAlignedRuns tries, however many runs there are.
constexpr size_t kMostBases = 64;
// exFAT entry-type bytes: the end-of-directory marker, a file entry with its in-use bit clear, a
// file entry, and a stream extension; 0x10 is the directory bit of a file entry's attributes.
constexpr uint8_t kEntryEnd = 0x00;
constexpr uint8_t kDeletedFileEntry = 0x05;
constexpr uint8_t kFileEntry = 0x85;
constexpr uint8_t kStreamEntry = 0xC0;
constexpr uint16_t kDirectoryAttribute = 0x10;

// Cross-multiplies to avoid division: part 17 of 20 gives 85 > 80 (true), part 16 gives 80 > 80
// (false).
bool MoreThanShare(uint64_t part, uint64_t whole) { return part * kShareDenominator > whole * kShareNumerator; }

// The first clusters of the subfolders listed in the folder sectors `bytes`.
std::vector<uint32_t> SubfolderClusters(const ByteView& bytes) {
  // Walks the 32-byte entries and stops at the end marker or at the first deleted file entry, so
  // only folders listed before that point vote. A folder's first cluster is read from the stream
  // extension that must directly follow its file entry.
  std::vector<uint32_t> clusters;
  for (size_t at = 0; bytes.Has(at, kExfatEntryBytes); at += kExfatEntryBytes) {
    const uint8_t type = bytes.U8(at);
    if (type == kEntryEnd || type == kDeletedFileEntry) break;
    if (type != kFileEntry || (bytes.U16(at + 4) & kDirectoryAttribute) == 0) continue;
    const size_t stream = at + kExfatEntryBytes;
    if (bytes.Has(stream, kExfatEntryBytes) && bytes.U8(stream) == kStreamEntry) clusters.push_back(bytes.U32(stream + 20));
  }
  return clusters;
}

// Holds the voted heap geometry and the clusters already read, which persist across every Walk
// call on one instance. The buffer is one cluster, but never more than the 64 KiB kFolderSectors
// allows.
class FragmentWalk {
 public:
  FragmentWalk(PartInfo& part, uint64_t heapStart, uint64_t clusterSectors, const DeviceHandle& device, uint64_t end,
               const ParseJob& job)
      : part_(part), heapStart_(heapStart), clusterSectors_(clusterSectors), device_(device), end_(end), job_(job),
        buffer_(std::min(clusterSectors, kFolderSectors) * kSectorSize) {}

  // The folder at cluster `first` into the root, and every folder below it;
  // calls `read` with the sector of each folder read.
  template <typename Read>
  void Walk(uint32_t first, Read&& read) {
    // Depth-first stack of (folder cluster, node id its entries go under).
    std::vector<std::pair<uint32_t, uint32_t>> pending{{first, kRootNodeId}};
    while (!pending.empty() && !job_.StopRequested()) {
      const auto [cluster, parent] = pending.back();
      pending.pop_back();
      // A cluster off the heap or past the device end is skipped. insert returns false for a
      // cluster already read, so a folder reached from two runs, or through a loop of entries, is
      // read only once.
      const std::optional<uint64_t> sector = FragmentClusterSector(heapStart_, clusterSectors_, cluster, end_);
      if (!sector || !readClusters_.insert(cluster).second) continue;
      // The callback runs before the read, so the caller counts the sector as used even when the
      // read then fails.
      read(*sector);
      for (const auto& [child, id] : ReadFolder(*sector, parent)) pending.push_back({child, id});
    }
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> ReadFolder(uint64_t sector, uint32_t parentId) {
    std::vector<std::pair<uint32_t, uint32_t>> folders;
    // The sector always lies below end_ because FragmentClusterSector returned it, so at least one
    // sector is read and the read never runs past the device.
    const uint64_t sectors = std::min<uint64_t>(buffer_.size() / kSectorSize, end_ - sector);
    if (!ReadSectors(device_, buffer_.data(), sector, static_cast<uint32_t>(sectors))) {
      job_.Skip(Damage{"exFAT directory", sector * kSectorSize, 0, "sectors", "could not be read"});
      return folders;
    }
    const ByteView bytes(buffer_.data(), sectors * kSectorSize, sector * kSectorSize);
    // A fresh decoder for each folder, so a half-fed entry set never runs on into another folder.
    ExfatEntrySetDecoder decoder(job_.diagnostics);
    ExfatFileSet set;
    for (size_t offset = 0; offset < bytes.size(); offset += kExfatEntryBytes) {
      const ExfatEntrySetDecoder::Result result = decoder.Feed(bytes.Sub(offset, kExfatEntryBytes), set);
      if (result == ExfatEntrySetDecoder::Result::End) break;
      // Only a completed file entry set is stored; every other result just moves on to the next
      // entry.
      if (result != ExfatEntrySetDecoder::Result::FileSet) continue;
      const uint32_t id = Store(set, parentId);
      // A folder of length 0 has no cluster to read, and one that was not stored (id 0) has no
      // node for its children to hang under.
      if (id != 0 && set.IsFolder() && set.dataLength != 0) folders.push_back({set.firstCluster, id});
    }
    return folders;
  }

  // The data is placed as one run from the first cluster. A run cut at the device end is reported
  // as damage and still stored. The caller treats a returned id of 0 as nothing stored.
  uint32_t Store(const ExfatFileSet& set, uint32_t parentId) {
    bool whole = true;
    NodeValue node = FragmentNode({set.name, parentId, set.firstCluster, set.dataLength, set.IsFolder(), set.deleted,
                                  set.created, set.modified},
                                 {heapStart_, clusterSectors_, end_}, whole);
    if (!whole)
      job_.Skip(Damage{"exFAT file entry set", set.deviceOffset, 0, "data length", "does not lie whole on the device"});
    return StoreNode(part_, std::move(node), false);
  }

  PartInfo& part_;
  const uint64_t heapStart_;
  const uint64_t clusterSectors_;
  const DeviceHandle& device_;
  const uint64_t end_;
  const ParseJob& job_;
  // First clusters already walked, by any Walk call on this instance.
  std::unordered_set<uint32_t> readClusters_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

// Extends the last run when a sector falls inside it or right after it; otherwise it starts a new
// run. For 10, 11, 11, 12, 20 the result is {10,3} and {20,1}: the repeated 11 lies inside the run
// and leaves count at 2. A sector below the last run's start always starts a new run.
std::vector<SectorRun> GroupConsecutiveSectors(std::span<const uint64_t> sectors) {
  std::vector<SectorRun> runs;
  for (const uint64_t sector : sectors) {
    if (!runs.empty() && sector >= runs.back().start && sector - runs.back().start <= runs.back().count) {
      runs.back().count = std::max(runs.back().count, sector - runs.back().start + 1);
      continue;
    }
    runs.push_back({sector, 1});
  }
  return runs;
}

// Each gap between neighbouring run starts votes for every power of two that divides it, and
// votes[1] counts the even gaps. The largest shift with more than 4/5 of those votes wins. For
// gaps 64, 128, 64, 192 and 96 there are 5 even gaps: shift 6 gets 4 (4·5 = 20, not > 20), shift 5
// gets 5, so the result is 32. The result is never 1.
std::optional<uint64_t> EstimateClusterSize(std::span<const SectorRun> runs) {
  if (runs.size() < kFewestRuns) return std::nullopt;
  std::array<uint64_t, kLargestClusterShift + 1> votes{};
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    const uint64_t distance = runs[i + 1].start - runs[i].start;
    for (unsigned shift = 0; shift <= kLargestClusterShift; ++shift)
      if (distance % (uint64_t{1} << shift) == 0) ++votes[shift];
  }
  if (votes[1] == 0) return std::nullopt;
  for (unsigned shift = kLargestClusterShift; shift >= 1; --shift)
    if (MoreThanShare(votes[shift], votes[1])) return uint64_t{1} << shift;
  return std::nullopt;
}

// For each base in turn, keeps that run plus every later run a whole number of clusters from it,
// and returns the first selection above 4/5 of all runs. With 20 runs, 6 bases are tried and 17
// runs are needed.
std::optional<std::vector<SectorRun>> SelectAlignedRuns(std::span<const SectorRun> runs, uint64_t clusterSectors) {
  if (clusterSectors == 0) return std::nullopt;
  // With more than 80% aligned, one of the first few bases is among them.
  const size_t bases = std::min(runs.size() / 4 + 1, kMostBases);
  for (size_t base = 0; base < bases && base < runs.size(); ++base) {
    std::vector<SectorRun> selected{runs[base]};
    for (size_t i = base + 1; i < runs.size(); ++i)
      if ((runs[i].start - runs[base].start) % clusterSectors == 0) selected.push_back(runs[i]);
    if (MoreThanShare(selected.size(), runs.size())) return selected;
  }
  return std::nullopt;
}

// Each run but the last is read, and each subfolder it lists is taken to be the next run. The base
// is next − cluster·clusterSectors, and cluster 2 lies 2 clusters past it. For example, with
// 8-sector clusters, a next run at 1000 and a subfolder at cluster 5, the base is 960 and the heap
// starts at 976. Runs that cannot be read cast no votes.
std::optional<uint64_t> VoteHeapStart(std::span<const SectorRun> runs, uint64_t clusterSectors,
                                      const DeviceHandle& device) {
  if (clusterSectors == 0) return std::nullopt;
  std::map<uint64_t, std::pair<uint64_t, size_t>> votes;  // base to (votes, first voted)
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    const uint64_t sectors = std::min(runs[i].count, kFolderSectors);
    buffer.resize(sectors * kSectorSize);
    if (!ReadSectors(device, buffer.data(), runs[i].start, static_cast<uint32_t>(sectors))) continue;
    const uint64_t next = runs[i + 1].start;
    for (const uint32_t cluster : SubfolderClusters(ByteView(buffer.data(), buffer.size()))) {
      // Clusters 0 and 1 are not data clusters, and a cluster that is too large would put the base
      // below sector 0.
      if (cluster < 2 || cluster > next / clusterSectors) continue;
      // votes.size() is taken before any insertion, so it numbers the distinct bases in the order
      // they were first voted for.
      auto& [count, order] = votes.try_emplace(next - cluster * clusterSectors, 0, votes.size()).first->second;
      ++count;
    }
  }
  // One entry counts as less than another when it has fewer votes or, on a tie, was voted for
  // later, so the earliest of equals wins.
  const auto best = std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
    return a.second.first < b.second.first || (a.second.first == b.second.first && a.second.second > b.second.second);
  });
  if (best == votes.end()) return std::nullopt;
  return best->first + 2 * clusterSectors;
}

bool RebuildExfatFromFragments(std::span<const uint64_t> sectors, std::span<const uint64_t> knownHeaps,
                               const DeviceHandle& handle, const DiskInfo& device, const ParseJob& job,
                               std::vector<PartInfo>& out) {
  const std::vector<SectorRun> runs = GroupConsecutiveSectors(sectors);
  const std::optional<uint64_t> clusterSectors = EstimateClusterSize(runs);
  if (!clusterSectors) return false;
  const std::optional<std::vector<SectorRun>> selected = SelectAlignedRuns(runs, *clusterSectors);
  if (!selected) return false;
  const std::optional<uint64_t> heap = VoteHeapStart(*selected, *clusterSectors, handle);
  const uint64_t end = DeviceEndSector(device);
  // The heap must lie on the device and not be one a volume already read has.
  if (!heap || *heap >= end || std::find(knownHeaps.begin(), knownHeaps.end(), *heap) != knownHeaps.end())
    return false;

  PartInfo part = FragmentCatalogueRecord(FsKind::ExfatFragments, "exFAT", *heap, device);
  FragmentWalk walk(part, *heap, *clusterSectors, handle, end, job);
  // Run starts already read as folders during earlier walks; such a run starts no walk of its own.
  std::unordered_set<uint64_t> used;  // folder sectors read
  for (const SectorRun& run : *selected) {
    if (job.StopRequested()) break;
    // The selected runs are aligned to their own base, which need not share the heap's grid, so
    // each run is checked against the heap.
    if (run.start < *heap || (run.start - *heap) % *clusterSectors != 0 || used.contains(run.start)) continue;
    // With the heap at 976 and 8-sector clusters, a run at 1000 is cluster 24/8 + 2 = 5.
    const uint64_t cluster = (run.start - *heap) / *clusterSectors + 2;
    // The runs ascend, so once one cluster is past 32 bits every later one is too.
    if (cluster > UINT32_MAX) break;
    walk.Walk(static_cast<uint32_t>(cluster), [&used](uint64_t sector) { used.insert(sector); });
  }
  LinkTree(part);
  // LinkTree runs first; a catalogue of folders alone is cleared and not appended.
  if (!HoldsFiles(part)) {
    ClearNodeTable(part);
    return false;
  }
  out.push_back(std::move(part));
  return true;
}

}  // namespace vorsa
