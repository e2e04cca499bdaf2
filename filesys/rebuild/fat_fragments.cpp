/*
 * Rebuilds FAT catalogues from folder first sectors whose "." and ".." clusters the scan found.
 * VoteFatDataStart turns neighbouring hits into candidates: a sector for cluster 2 and a cluster
 * size. RebuildFatFromFragments tries the candidates best-voted first, gives each the hits that
 * land exactly on its grid and that no earlier candidate took, and builds one catalogue per
 * candidate with FragmentCatalogue. For each unused hit, FragmentCatalogue climbs to its topmost
 * ancestor among the hits, makes a numbered folder under the root, and walks down by matching
 * subfolder first clusters to the hits' own clusters. Per-hit used flags, plus the scan's
 * fatDirectories list when one is given, keep each folder sector read once.
 */
#include "filesys/rebuild/fat_fragments.h"

#include <algorithm>
#include <bit>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "filesys/fat/fat_volume.h"
#include "filesys/parsed_places.h"
#include "filesys/rebuild/fragment_places.h"
#include "foundation/texts.h"
#include "layout/fat_directory.h"

namespace vorsa {
namespace {

constexpr uint64_t kLargestClusterSectors = 128;
// A candidate needs at least two voting pairs of hits.
constexpr uint32_t kFewestVotes = 2;
// Folders listed under the root, "Dir01" to "Dir9999": enough for any card.
constexpr uint32_t kMostTopFolders = 9999;

using HitsByCluster = std::unordered_map<uint32_t, std::vector<size_t>>;  // own cluster to hits, ascending

// Moves from hit to the first hit (lowest index) whose own cluster is the current hit's parent. It
// stops at a parent below 2, at a parent no hit owns, or at a hit already reached. Example: A
// (self 5, parent 0) and B (self 9, parent 5); starting from B gives A.
size_t TopThrough(const HitsByCluster& bySelf, std::span<const FatFolderHit> hits, size_t from) {
  std::unordered_set<size_t> reached{from};
  size_t top = from;
  for (;;) {
    const auto parent = bySelf.find(hits[top].parent);
    if (hits[top].parent < 2 || parent == bySelf.end() || !reached.insert(parent->second.front()).second) return top;
    top = parent->second.front();
  }
}

// Indices per cluster are ascending because the hits are visited in order.
HitsByCluster IndexByOwnCluster(std::span<const FatFolderHit> hits) {
  HitsByCluster bySelf;
  for (size_t i = 0; i < hits.size(); ++i) bySelf[hits[i].self].push_back(i);
  return bySelf;
}

// Owns its copy of one candidate's hits, a used flag per hit, the index by own cluster, and a
// one-cluster read buffer.
class FragmentCatalogue {
 public:
  FragmentCatalogue(PartInfo& part, const FatDataStartVote& vote, std::vector<FatFolderHit> hits,
                    const DeviceHandle& device, uint64_t end, const ParseJob& job)
      : part_(part), vote_(vote), hits_(std::move(hits)), device_(device), end_(end), job_(job),
        used_(hits_.size(), 0), bySelf_(IndexByOwnCluster(hits_)), buffer_(vote.clusterSectors * kSectorSize) {}

  // Every folder tree under a numbered folder of the root.
  void Build() {
    uint32_t tops = 0;
    // Visits the hits in order; at most 9999 numbered folders are made, and any hits left after
    // that are not catalogued.
    for (size_t i = 0; i < hits_.size() && tops < kMostTopFolders; ++i) {
      if (used_[i] || job_.StopRequested()) continue;
      const size_t top = TopThrough(bySelf_, hits_, i);
      // %02u pads to two digits only, so the hundredth folder is "Dir100".
      const std::string name = FormatText("Dir%02u", {uint64_t{++tops}});
      const uint32_t id = StoreNode(part_, MakeNode(kRootNodeId, name, NodeKind::Folder), false);
      // If a numbered folder cannot be stored, no later hit can be either, so building stops.
      if (id == 0) break;
      ParseFragmentDirectory(top, id);
      // A folder whose parent does not list it (any more) is not met from the
      // top: it goes in beside it.
      ParseFragmentDirectory(i, id);
    }
  }

 private:
  // The folder at hit `first` into folder `folderId`, and the folders it
  // holds into theirs, each folder read once.
  void ParseFragmentDirectory(size_t first, uint32_t folderId) {
    std::vector<std::pair<size_t, uint32_t>> pending{{first, folderId}};
    while (!pending.empty() && !job_.StopRequested()) {
      const auto [hit, id] = pending.back();
      pending.pop_back();
      // The hit is marked before it is read, so a folder met again through another parent or a
      // loop is skipped.
      if (used_[hit]) continue;
      used_[hit] = 1;
      const uint64_t sector = hits_[hit].sector;
      // The scan-wide list holds folder sectors already read on this device by any parse, so one
      // such sector is not catalogued again.
      if (job_.places) {
        if (job_.places->fatDirectories.Contains(sector)) continue;
        job_.places->fatDirectories.Add(sector);
      }
      // Every hit whose own cluster is the subfolder's first cluster is queued under that
      // subfolder's node.
      for (const auto& [cluster, folder] : ReadFolder(sector, id))
        if (const auto it = bySelf_.find(cluster); it != bySelf_.end())
          for (const size_t child : it->second) pending.push_back({child, folder});
    }
  }

  // Stores the entries of the folder cluster at `sector` under `parentId`;
  // returns the first cluster and id of each folder among them.
  std::vector<std::pair<uint32_t, uint32_t>> ReadFolder(uint64_t sector, uint32_t parentId) {
    std::vector<std::pair<uint32_t, uint32_t>> folders;
    // Reads exactly one cluster at the hit's sector.
    if (!ReadSectors(device_, buffer_.data(), sector, static_cast<uint32_t>(vote_.clusterSectors))) {
      job_.Skip(Damage{"FAT directory", sector * kSectorSize, 0, "sectors", "could not be read"});
      return folders;
    }
    const ByteView bytes(buffer_.data(), buffer_.size(), sector * kSectorSize);
    FatEntryDecoder decoder(true, job_.diagnostics);
    FatDirEntry entry;
    for (size_t offset = 0; offset < bytes.size(); offset += kFatEntryBytes) {
      const FatEntryDecoder::Result result = decoder.Feed(bytes.Sub(offset, kFatEntryBytes), entry);
      if (result == FatEntryDecoder::Result::End) break;
      // Only a folder's first two entries are its "." and "..".
      if (result != FatEntryDecoder::Result::Entry || (offset < 2 * kFatEntryBytes && entry.IsDotEntry())) continue;
      const uint32_t id = Store(entry, parentId);
      // A folder entry whose first cluster is below 2 has no data cluster to follow.
      if (id != 0 && entry.IsFolder() && entry.firstCluster >= 2) folders.push_back({entry.firstCluster, id});
    }
    return folders;
  }

  // Folders are tagged with the FAT directory type. A size cut at the device end is reported
  // against byte 28 of the entry, its size field, and the node is stored anyway.
  uint32_t Store(const FatDirEntry& entry, uint32_t parentId) {
    bool whole = true;
    NodeValue node = FragmentNode({entry.name, parentId, entry.firstCluster, entry.size, entry.IsFolder(),
                                  entry.deleted, entry.created, entry.modified},
                                 {vote_.dataStart, vote_.clusterSectors, end_}, whole);
    if (entry.IsFolder()) node.typeId = kFatDirectoryTypeId;
    if (!whole)
      job_.Skip(Damage{"FAT directory entry", entry.deviceOffset, 28, "size", "does not lie whole on the device"});
    return StoreNode(part_, std::move(node), false);
  }

  PartInfo& part_;
  const FatDataStartVote vote_;
  const std::vector<FatFolderHit> hits_;
  const DeviceHandle& device_;
  const uint64_t end_;
  const ParseJob& job_;
  // One flag per hit, set when the hit's folder has been taken for reading.
  std::vector<uint8_t> used_;
  const HitsByCluster bySelf_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

// Each pair of neighbouring hits whose clusters and sectors both rise gives size = sector distance
// / cluster distance, which must be exact and a power of two up to 128. Cluster 2 then lies
// (a.self − 2)·size sectors before a. Example: a at sector 10000 with cluster 10, and c at sector
// 10064 with cluster 18, give size 8 and cluster 2 at 9936. The map turns a (start, size) key into
// its index in the returned list.
std::vector<FatDataStartVote> VoteFatDataStart(std::span<const FatFolderHit> hits) {
  std::vector<FatDataStartVote> votes;
  std::map<std::pair<uint64_t, uint64_t>, size_t> known;  // (data start, cluster size) to its vote
  for (size_t i = 0; i + 1 < hits.size(); ++i) {
    const FatFolderHit& a = hits[i];
    const FatFolderHit& c = hits[i + 1];
    // a.self < 2 is the root's ".", which has no place on the grid; pairs that do not rise give no
    // size.
    if (a.self < 2 || c.self <= a.self || c.sector <= a.sector) continue;
    const uint64_t clusters = uint64_t{c.self} - a.self;
    const uint64_t distance = c.sector - a.sector;
    if (distance % clusters != 0) continue;
    const uint64_t size = distance / clusters;
    if (!std::has_single_bit(size) || size > kLargestClusterSectors) continue;
    const uint64_t before = (uint64_t{a.self} - 2) * size;
    // Cluster 2 would lie below sector 0.
    if (a.sector < before) continue;
    const auto key = std::make_pair(a.sector - before, size);
    const auto [at, added] = known.try_emplace(key, votes.size());
    if (added) votes.push_back({key.first, key.second, 0});
    ++votes[at->second].votes;
  }
  return votes;
}

// An out-of-range `from` is returned unchanged; the cluster index is built anew on each call.
size_t TopDirectoryHit(std::span<const FatFolderHit> hits, size_t from) {
  return from < hits.size() ? TopThrough(IndexByOwnCluster(hits), hits, from) : from;
}

bool RebuildFatFromFragments(std::span<const FatFolderHit> hits, const DeviceHandle& handle, const DiskInfo& device,
                             const ParseJob& job, std::vector<PartInfo>& out) {
  std::vector<FatDataStartVote> votes = VoteFatDataStart(hits);
  // The best supported first: folders a poorer candidate shares with it are
  // its own.
  std::stable_sort(votes.begin(), votes.end(),
                   [](const FatDataStartVote& a, const FatDataStartVote& b) { return a.votes > b.votes; });
  const uint64_t end = DeviceEndSector(device);
  std::unordered_set<uint64_t> taken;  // folder sectors a catalogue holds
  const size_t before = out.size();
  for (const FatDataStartVote& vote : votes) {
    if (job.StopRequested()) break;
    // out.size() also counts catalogues present before this call. Once it reaches 21, a candidate
    // needs at least 50 votes.
    if (vote.votes < kFewestVotes || (out.size() >= 21 && vote.votes <= 49)) continue;
    std::vector<FatFolderHit> own;
    // A hit is this candidate's only when its own cluster maps exactly to its sector on this grid,
    // and no better candidate took it.
    for (const FatFolderHit& hit : hits)
      if (!taken.contains(hit.sector) &&
          FragmentClusterSector(vote.dataStart, vote.clusterSectors, hit.self, end) == hit.sector)
        own.push_back(hit);
    if (own.size() < 2 || own.size() < vote.votes) continue;
    // Hits are taken before building, so they stay taken even if this catalogue is then dropped
    // for holding no files.
    for (const FatFolderHit& hit : own) taken.insert(hit.sector);
    PartInfo part = FragmentCatalogueRecord(FsKind::FatFragments, "FAT", vote.dataStart, device);
    FragmentCatalogue(part, vote, std::move(own), handle, end, job).Build();
    LinkTree(part);
    if (!HoldsFiles(part)) {
      ClearNodeTable(part);
      continue;
    }
    out.push_back(std::move(part));
  }
  // True only when this call appended at least one catalogue.
  return out.size() > before;
}

}  // namespace vorsa
