/*
 * Parses an exFAT volume into the partition's node table. ParseExfatVolume first describes the
 * volume from its boot sector. It then loads the active FAT, with the other copy as fallback, and
 * the allocation bitmap into the partition record. Next it runs ExfatWalk, which reads directories
 * from the root down, stores each file entry set as a node and queues its subfolders. The tree is
 * linked afterwards, even after a stop. FollowExfatChain decides which clusters a stream holds
 * from the FAT, the bitmap and the stream's flags, and it serves both the walk and the loading of
 * the bitmap.
 */
#include "filesys/fat/exfat_volume.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "catalogue/tree.h"
#include "filesys/fat/directory_walk.h"
#include "layout/exfat_entry_set.h"

namespace vorsa {
namespace {

// The most an exFAT directory may hold.
constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;
// Directories are read in pieces of at most this many sectors (or one cluster).
constexpr uint64_t kWindowSectors = 512;
// A FAT of 512 MiB numbers 128 Mi clusters; chains past a copy capped here
// continue with the next cluster.
constexpr uint64_t kMaxTableBytes = 512ull << 20;
// Encoded stream info: the 8-byte valid data length, then one byte of stream flags.
constexpr size_t kStreamInfoBytes = 9;

class ExfatWalk {
 public:
  // fat_ views part.allocTable, so LoadExfatTables must fill it before a walk is built, and it
  // must not be replaced while the walk runs.
  ExfatWalk(PartInfo& part, const ExfatVolume& volume, const DeviceHandle& device, const ParseJob& job)
      : part_(part),
        volume_(volume),
        device_(device),
        job_(job),
        fat_(ClusterTable::Kind::Exfat, part.allocTable),
        bitmap_(part.extraTable) {
    // This is one window for VisitClusters: 512 sectors (256 KiB), or one cluster when clusters
    // are larger.
    buffer_.resize(std::max(kWindowSectors, volume.geometry.clusterSectors) * 512);
  }

  bool Run() {
    PendingDirectory root;
    root.id = kRootNodeId;
    root.firstCluster = volume_.boot.rootCluster;
    root.root = true;
    DirectoryStacks<PendingDirectory> stacks;
    stacks.Push(root);
    std::vector<ExfatFileSet> sets;
    // Live folders pop before deleted ones, so a cluster that both name goes to the live folder
    // through readClusters_.
    while (const std::optional<PendingDirectory> dir = stacks.Pop()) {
      if (job_.StopRequested()) return false;
      sets.clear();
      ReadDirectory(*dir, sets);
      StoreSets(*dir, sets, stacks);
    }
    // False when stopped, whether between directories or after the last one.
    return !job_.StopRequested();
  }

 private:
  struct PendingDirectory {
    uint32_t firstCluster = 0;
    uint64_t bytes = 0;
    uint32_t id = 0;
    uint32_t depth = 0;
    bool root = false;
    // Set when the folder's clusters are contiguous; the chain then ignores the FAT.
    bool noFatChain = false;
    bool deleted = false;  // the folder or one above it is deleted
  };

  void ReadDirectory(const PendingDirectory& dir, std::vector<ExfatFileSet>& sets) {
    const ClusterGeometry& g = volume_.geometry;
    ExfatStream stream;
    stream.firstCluster = dir.firstCluster;
    // The root has no recorded length, so it is read up to the 256 MiB cap. sizeKnown false makes
    // FollowExfatChain stop where the FAT link stops leading on.
    stream.bytes = dir.root ? kMaxDirectoryBytes : std::min(dir.bytes, kMaxDirectoryBytes);
    stream.noFatChain = dir.noFatChain;
    stream.deleted = dir.deleted;
    stream.sizeKnown = !dir.root;
    std::vector<uint32_t> clusters = FollowExfatChain(stream, g, fat_, bitmap_);
    // A cluster any directory already used ends this one: a folder that
    // contains itself or an ancestor is listed once.
    const auto seen = std::find_if(clusters.begin(), clusters.end(),
                                   [&](uint32_t c) { return !readClusters_.insert(c).second; });
    // insert records each cluster up to the first repeat. The repeat and everything after it are
    // dropped and stay unrecorded.
    clusters.erase(seen, clusters.end());

    // One decoder serves the whole directory, so its state carries from one cluster to the next.
    ExfatEntrySetDecoder decoder(job_.diagnostics);
    // VisitClusters reports unreadable clusters itself. The directory keeps the sets from the
    // clusters that did read.
    VisitClusters(device_, g, clusters, buffer_, job_, "exFAT directory", [&](const ByteView& cluster) {
      ExfatFileSet set;
      for (size_t offset = 0; offset < cluster.size(); offset += kExfatEntryBytes) {
        const ExfatEntrySetDecoder::Result result = decoder.Feed(cluster.Sub(offset, kExfatEntryBytes), set);
        if (result == ExfatEntrySetDecoder::Result::End) return false;
        if (result == ExfatEntrySetDecoder::Result::FileSet) sets.push_back(std::move(set));
      }
      return true;
    });
  }

  void StoreSets(const PendingDirectory& dir, std::vector<ExfatFileSet>& sets,
                 DirectoryStacks<PendingDirectory>& stacks) {
    // Live folders come first, so they take the lowest ids and are read first.
    OrderLiveFoldersFirst(sets);
    std::vector<PendingDirectory> folders;
    for (const ExfatFileSet& set : sets) {
      const uint32_t id = StoreSet(set, dir.id);
      // A folder of no length has no clusters to read.
      if (id == 0 || !set.IsFolder() || set.dataLength == 0) continue;
      PendingDirectory child;
      child.id = id;
      child.firstCluster = set.firstCluster;
      child.bytes = set.dataLength;
      child.noFatChain = set.NoFatChain();
      // Deletion is inherited. Everything under a deleted folder is read as deleted, so its chains
      // run through free clusters.
      child.deleted = dir.deleted || set.deleted;
      child.depth = dir.depth + 1;
      // The root is depth 0, so a folder at depth 257 is reported and skipped along with
      // everything below it.
      if (child.depth > kMaxDirectoryDepth) {
        job_.Skip(Damage{"exFAT file entry set", set.deviceOffset, 0, "attributes", "folders nested too deep"});
        continue;
      }
      folders.push_back(child);
    }
    // Folders are pushed in reverse, so the first listed folder is read next.
    stacks.PushInOrder(folders);
  }

  uint32_t StoreSet(const ExfatFileSet& set, uint32_t parentId) {
    NodeValue node;
    node.parentId = parentId;
    node.name = set.name;
    node.dataRef = set.firstCluster;
    // 0 when the first cluster is not valid, as for an empty file.
    node.locationSector = volume_.geometry.LocationOf(set.firstCluster);
    node.size = set.dataLength;
    node.created = set.created;
    node.modified = set.modified;
    node.SetKind(set.IsFolder() ? (set.deleted ? NodeKind::DeletedFolder : NodeKind::Folder)
                                : (set.deleted ? NodeKind::DeletedFile : NodeKind::File));
    // Here dataExtents carries the encoded stream info rather than extents; ExfatStreamOf reads it
    // back.
    node.dataExtents = EncodeExfatStream({set.validDataLength, set.streamFlags});
    return StoreNode(part_, std::move(node), false);
  }

  PartInfo& part_;
  const ExfatVolume& volume_;
  const DeviceHandle& device_;
  const ParseJob& job_;
  const ClusterTable fat_;
  const AllocationBitmap bitmap_;
  std::unordered_set<uint32_t> readClusters_;
  std::vector<uint8_t> buffer_;
};

// The bytes of `clusters`, at most `bytes` of them; empty when a read fails.
std::vector<uint8_t> ReadClusters(const DeviceHandle& device, const ClusterGeometry& g,
                                  const std::vector<uint32_t>& clusters, uint64_t bytes) {
  // Adjacent clusters merge into one extent, so contiguous data takes fewer reads.
  std::vector<Extent> extents;
  for (uint32_t c : clusters) AppendCluster(extents, g, c);
  // There is room for every cluster, cut to `bytes` at the end. For example, 10000 bytes over
  // three 4096-byte clusters return 10000 bytes.
  std::vector<uint8_t> out(clusters.size() * g.ClusterBytes());
  uint8_t* at = out.data();
  for (const Extent& e : extents) {
    for (uint64_t done = 0; done < e.sectorCount;) {
      const auto count = static_cast<uint32_t>(std::min<uint64_t>(e.sectorCount - done, 8192));
      // One failed piece empties the whole result.
      if (!ReadSectors(device, at, e.startSector + done, count)) return {};
      at += size_t{count} * 512;
      done += count;
    }
  }
  out.resize(std::min<uint64_t>(bytes, out.size()));
  return out;
}

// The first cluster of the root directory, or empty when it cannot be read.
std::vector<uint8_t> ReadRootCluster(const ExfatVolume& volume, const DeviceHandle& device) {
  const ClusterGeometry& g = volume.geometry;
  // An invalid root cluster has no place in the heap to read from.
  if (!g.IsValid(volume.boot.rootCluster)) return {};
  return ReadClusters(device, g, {volume.boot.rootCluster}, g.ClusterBytes());
}

}  // namespace

Parsed<ExfatVolume> DescribeExfatVolume(const BootSector& bootSector, uint64_t firstSector) {
  Parsed<ExfatBoot> decoded = DecodeExfatBoot(ByteView(bootSector.data(), bootSector.size()), firstSector * 512);
  if (decoded.notThis()) return NotThis{};
  if (decoded.damaged()) return decoded.damage();
  ExfatVolume v;
  v.boot = *decoded;
  const ExfatBoot& b = v.boot;
  // Cluster 2 lies at the volume's first sector plus the heap offset, as an absolute sector.
  v.geometry = ClusterGeometry{firstSector + b.HeapSector(), b.ClusterSectors(), b.clusterCount};
  v.fatSectors = b.FatSectors();
  const uint64_t first = firstSector + b.FatSector();
  // With two FATs (TexFAT) the volume flags say which one is in use.
  v.secondFatActive = b.fatCount == 2 && (b.flags & 1) != 0;
  // With two FATs and flag bit 0 set, the second FAT is active, one FAT length after the first.
  // With the first at F and length N, fatStart is F + N and otherFatStart is F.
  v.fatStart = v.secondFatActive ? first + v.fatSectors : first;
  // 0 means no other copy, and LoadExfatTables then reads only the active one.
  v.otherFatStart = b.fatCount == 2 ? (v.secondFatActive ? first : first + v.fatSectors) : 0;
  return v;
}

std::optional<bool> AllocationBitmap::IsAllocated(uint64_t cluster) const {
  // Cluster 2 is bit 0 of byte 0, counting from the least significant bit, so cluster 10 is bit 0
  // of byte 1. Clusters below 2 or past the loaded bitmap give nullopt.
  if (cluster < 2 || (cluster - 2) / 8 >= bytes_.size()) return std::nullopt;
  return ((bytes_[(cluster - 2) / 8] >> ((cluster - 2) % 8)) & 1) != 0;
}

std::vector<uint32_t> FollowExfatChain(const ExfatStream& stream, const ClusterGeometry& g, const ClusterTable& fat,
                                       const AllocationBitmap& bitmap, std::string* shortReason) {
  // This is the cluster count for the length, rounded up and capped at the heap's count. For
  // example, 10000 bytes of 4096-byte clusters want 3.
  const uint64_t wanted = std::min<uint64_t>((stream.bytes + g.ClusterBytes() - 1) / g.ClusterBytes(), g.clusterCount);
  // Without a bitmap entry a cluster might be free.
  auto isFree = [&bitmap](uint64_t cluster) { return !bitmap.IsAllocated(cluster).value_or(false); };
  std::vector<uint32_t> clusters;
  ChainLoopGuard guard(g);
  uint64_t c = stream.firstCluster;
  // The loop stops once enough clusters are gathered or the next one falls outside the heap.
  while (clusters.size() < wanted && g.IsValid(c)) {
    // A repeated cluster ends the chain before it, and the reason goes to the caller if one is
    // asked for.
    if (!guard.Take(static_cast<uint32_t>(c))) {
      if (shortReason) *shortReason = ChainLoopGuard::LoopReason(static_cast<uint32_t>(c), clusters.size());
      break;
    }
    clusters.push_back(static_cast<uint32_t>(c));
    if (!stream.noFatChain) {
      const std::optional<uint32_t> next = fat.Entry(c);
      if (next && g.IsValid(*next)) {
        const std::optional<bool> allocated = bitmap.IsAllocated(*next);
        // A live stream follows its FAT link to an allocated cluster, and a deleted stream follows
        // it to a free one. When the bitmap does not say, the link is followed either way.
        if (!allocated || *allocated != stream.deleted) {
          c = *next;
          continue;
        }
      }
      // A stream with no known size ends here. A sized stream falls through to the contiguous
      // step.
      if (!stream.sizeKnown) break;
    }
    // In the contiguous step, a live stream takes the next cluster and a deleted one takes the
    // next cluster the bitmap does not mark allocated.
    c = stream.deleted ? NextFreeCluster(g, c, isFree) : c + 1;
  }
  return clusters;
}

std::vector<uint8_t> EncodeExfatStream(const ExfatStreamInfo& info) {
  std::vector<uint8_t> bytes(kStreamInfoBytes);
  ByteStore store(bytes);
  store.Le64(0, info.validDataLength);
  bytes[8] = info.flags;
  return bytes;
}

ExfatStreamInfo ExfatStreamOf(const PartInfo& part, const FileNode& node) {
  const std::span<const uint8_t> data = part.table.DataExtents(node);
  const ByteView bytes(data.data(), data.size());
  // Info shorter than 9 bytes falls back to the node's size as valid length, with no flags.
  if (!bytes.Has(0, kStreamInfoBytes)) return {node.size, 0};
  return {bytes.U64(0), bytes.U8(8)};
}

std::vector<uint8_t> LoadAllocationBitmap(const ExfatVolume& volume, const ClusterTable& fat, const DeviceHandle& device,
                                          const ParseJob& job) {
  // An unreadable root cluster gives no entries, and so no bitmap.
  const std::vector<uint8_t> root = ReadRootCluster(volume, device);
  const ByteView entries(root.data(), root.size());
  for (size_t offset = 0; entries.Has(offset, kExfatEntryBytes); offset += kExfatEntryBytes) {
    const ByteView entry = entries.Sub(offset, kExfatEntryBytes);
    // An entry whose type byte is 0 ends the directory.
    if (entry.U8(0) == 0) break;
    const std::optional<ExfatBitmapEntry> bitmap = DecodeExfatBitmapEntry(entry);
    // With two FATs, only the bitmap entry matching the active FAT is used.
    if (!bitmap || bitmap->secondFat != volume.secondFatActive) continue;
    const ClusterGeometry& g = volume.geometry;
    // One bit a cluster: a longer length is damage and is not read.
    const uint64_t bytes = std::min<uint64_t>(bitmap->dataLength, (uint64_t{g.clusterCount} + 7) / 8);
    if (!g.IsValid(bitmap->firstCluster) || bytes == 0) {
      // The damage is placed at the entry's device byte offset within the root's first cluster.
      job.Skip(Damage{"exFAT allocation bitmap entry", g.SectorOf(volume.boot.rootCluster) * 512 + offset, 20,
                      "first cluster", "outside the cluster heap"});
      // The first matching entry decides; a bad one gives no bitmap, and no later entry is tried.
      return {};
    }
    ExfatStream stream;
    stream.firstCluster = bitmap->firstCluster;
    stream.bytes = bytes;
    // The bitmap's own chain is followed without a bitmap to consult, because this is the bitmap
    // being loaded.
    return ReadClusters(device, g, FollowExfatChain(stream, g, fat, AllocationBitmap()), bytes);
  }
  return {};
}

bool LoadExfatTables(PartInfo& part, const ExfatVolume& volume, const DeviceHandle& device, const ParseJob& job) {
  // The size read is the smallest of what the cluster count needs, the FAT's own length and the
  // 512 MiB cap.
  const uint64_t bytes = std::min({ClusterTable::BytesFor(ClusterTable::Kind::Exfat, volume.geometry.clusterCount),
                                   volume.fatSectors * 512, kMaxTableBytes});
  // The active FAT comes first, so the other copy is used only for pieces or sectors the active
  // one cannot give.
  std::vector<uint64_t> copies{volume.fatStart};
  if (volume.otherFatStart != 0) copies.push_back(volume.otherFatStart);
  part.allocTable = ReadTableCopies(device, copies, bytes, job, "exFAT FAT");
  if (job.StopRequested()) return false;
  // The bitmap's chain is read through the table just loaded, so the FAT has to be loaded first.
  part.extraTable = LoadAllocationBitmap(volume, ClusterTable(ClusterTable::Kind::Exfat, part.allocTable), device, job);
  return !job.StopRequested();
}

bool ParseExfatVolume(PartInfo& part, const ParseJob& job) {
  const std::optional<DeviceHandle> device = OpenVolumeForParse(part, job, "exFAT volume");
  return device && ParseExfatVolume(part, job, *device);
}

bool ParseExfatVolume(PartInfo& part, const ParseJob& job, const DeviceHandle& device) {
  const Parsed<ExfatVolume> volume = DescribeExfatVolume(part.bootSector, part.firstSector);
  // NotThis returns false without a report; damage is reported.
  if (!volume) {
    if (volume.damaged()) job.Skip(volume.damage());
    return false;
  }
  // Earlier nodes are cleared before the root and lost folders are made.
  ClearNodeTable(part);
  CreateRootAndLostFolders(part);
  // A stop request keeps what was found so far: it is linked and shown.
  if (LoadExfatTables(part, *volume, device, job)) ExfatWalk(part, *volume, device, job).Run();
  // The tree is linked even when the tables failed or the walk stopped, keeping every node stored
  // so far.
  LinkTree(part);
  return true;
}

bool IsExfatRootSector(uint64_t volumeStart, const ExfatBoot& boot, const DeviceHandle& device) {
  // A root cluster outside the heap cannot be read.
  if (!boot.IsValidCluster(boot.rootCluster)) return false;
  std::array<uint8_t, 512> sector{};
  if (!ReadSectors(device, sector.data(), volumeStart + boot.ClusterSector(boot.rootCluster), 1) ||
      !LooksLikeExfatRootSector(ByteView(sector.data(), sector.size())))
    return false;
  // Only the first FAT's first sector is checked, whichever FAT is active.
  constexpr std::array<uint8_t, 4> kMediaEntry{0xF8, 0xFF, 0xFF, 0xFF};
  return ReadSectors(device, sector.data(), volumeStart + boot.FatSector(), 1) &&
         std::equal(kMediaEntry.begin(), kMediaEntry.end(), sector.begin());
}

}  // namespace vorsa
