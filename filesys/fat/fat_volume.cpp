#include "filesys/fat/fat_volume.h"

#include <algorithm>
#include <unordered_set>

#include "catalogue/tree.h"
#include "filesys/fat/directory_walk.h"
#include "filesys/fat/fat_high_words.h"
#include "filesys/parsed_places.h"
#include "layout/fat_directory.h"

namespace vorsa {
namespace {

// The most a FAT directory may hold: 65,536 entries.
constexpr uint64_t kMaxDirectoryBytes = 65536 * kFatEntryBytes;
// Directories are read in pieces of at most this many sectors (or one cluster).
constexpr uint64_t kWindowSectors = 512;
// The FAT copy is capped (a 1 TiB FAT32 volume of 32 KiB clusters needs this
// much); chains past it continue with the next cluster.
constexpr uint64_t kMaxTableBytes = 128ull << 20;

ClusterTable::Kind TableKindOf(FatWidth width) {
  switch (width) {
    case FatWidth::Fat12: return ClusterTable::Kind::Fat12;
    case FatWidth::Fat16: return ClusterTable::Kind::Fat16;
    case FatWidth::Fat32: return ClusterTable::Kind::Fat32;
  }
  return ClusterTable::Kind::Fat16;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Entries of a deleted folder's next cluster, read when the folder filled its
// first one: only continued while the bytes still read as directory entries,
// since the folder's chain is gone and the next cluster may hold anything.
bool LooksLikeDirectoryEntries(const ByteView& bytes) {
  bool any = false;
  for (size_t offset = 0; bytes.Has(offset, kFatEntryBytes); offset += kFatEntryBytes) {
    const ByteView entry = bytes.Sub(offset, kFatEntryBytes);
    const uint8_t first = entry.U8(0);
    const uint8_t attributes = entry.U8(11);
    if (first == 0) return any;
    if (attributes == fat_attr::kLongName) {
      if (entry.U8(12) != 0 || entry.U16(26) != 0) return false;
    } else {
      if ((attributes & 0xC0) != 0 || first == ' ' || HoldsControlByte(entry.Bytes(0, 11))) return false;
    }
    any = true;
  }
  return any;
}

struct PendingDirectory {
  uint32_t firstCluster = 0;   // unused for the fixed root area
  uint32_t parentCluster = 0;  // what ".." must name: 0 below the root
  uint32_t id = 0;
  uint32_t depth = 0;
  bool root = false;
  // The folder or one above it is deleted: its clusters are free, so it is
  // read from its first cluster on while the bytes read as a directory, and
  // its "." and ".." must name it and its parent.
  bool deleted = false;
};

class FatWalk {
 public:
  FatWalk(PartInfo& part, const FatVolume& volume, const DeviceHandle& device, const ParseJob& job)
      : part_(part), volume_(volume), device_(device), job_(job), table_(volume.Table(part.allocTable)) {
    const uint64_t window = std::max(kWindowSectors, volume.geometry.clusterSectors);
    buffer_.resize(window * 512);
  }

  // False when stopped.
  bool Run() {
    PendingDirectory root;
    root.root = true;
    root.id = kRootNodeId;
    root.firstCluster = volume_.IsFat32() ? volume_.boot.rootCluster : 0;
    DirectoryStacks<PendingDirectory> stacks;
    stacks.Push(root);
    std::vector<FatDirEntry> entries;
    while (const std::optional<PendingDirectory> dir = stacks.Pop()) {
      if (job_.StopRequested()) return false;
      entries.clear();
      ReadDirectory(*dir, entries);
      StoreEntries(*dir, entries, stacks);
    }
    return !job_.StopRequested();
  }

 private:
  void ReadDirectory(const PendingDirectory& dir, std::vector<FatDirEntry>& entries) {
    FatEntryDecoder decoder(volume_.IsFat32(), job_.diagnostics);
    if (dir.root && !volume_.IsFat32()) {
      ReadRootArea(decoder, entries);
      return;
    }
    const ClusterGeometry& g = volume_.geometry;
    if (!g.IsValid(dir.firstCluster) || readClusters_.contains(dir.firstCluster)) return;
    if (job_.places) job_.places->fatDirectories.Add(g.SectorOf(dir.firstCluster));
    if (dir.deleted)
      ReadDeletedClusters(dir, decoder, entries);
    else
      ReadChain(dir, decoder, entries);
    if (!dir.root) DropDotEntries(entries);
  }

  // A subdirectory's first cluster was checked to start with its "." and
  // ".."; an entry of those names further on is a file's, and is kept.
  static void DropDotEntries(std::vector<FatDirEntry>& entries) {
    size_t dots = 0;
    while (dots < 2 && dots < entries.size() && entries[dots].IsDotEntry()) ++dots;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(dots));
  }

  void ReadRootArea(FatEntryDecoder& decoder, std::vector<FatDirEntry>& entries) {
    if (job_.places) job_.places->fatDirectories.Add(volume_.rootStart);
    const uint64_t window = buffer_.size() / 512;
    for (uint64_t done = 0; done < volume_.rootSectors; done += window) {
      if (job_.StopRequested()) return;
      const auto count = static_cast<uint32_t>(std::min(window, volume_.rootSectors - done));
      const uint64_t sector = volume_.rootStart + done;
      if (!ReadSectors(device_, buffer_.data(), sector, count)) {
        job_.Skip(Damage{"FAT root directory", sector * 512, 0, "sectors", "cannot be read"});
        return;
      }
      if (!FeedEntries(ByteView(buffer_.data(), size_t{count} * 512, sector * 512), decoder, entries)) return;
    }
  }

  // A live folder: its chain as the FAT gives it. The chain ends at its end
  // mark, at an entry that is no cluster (free, bad, out of range), at a
  // cluster any directory already used (a loop or a cross-link), or at the
  // most a directory may hold.
  void ReadChain(const PendingDirectory& dir, FatEntryDecoder& decoder, std::vector<FatDirEntry>& entries) {
    const ClusterGeometry& g = volume_.geometry;
    std::vector<uint32_t> chain;
    for (uint32_t c = dir.firstCluster; g.IsValid(c) && chain.size() * g.ClusterBytes() < kMaxDirectoryBytes;) {
      if (!readClusters_.insert(c).second) break;
      chain.push_back(c);
      const std::optional<uint32_t> next = table_.Entry(c);
      if (!next || table_.IsEndOfChain(*next)) break;
      c = *next;
    }
    // The first cluster must open a folder; when it cannot be read, the
    // chain the table gives is followed on that word alone.
    const uint64_t firstOrigin = chain.empty() ? 0 : g.SectorOf(chain.front()) * kSectorSize;
    VisitClusters(device_, g, chain, buffer_, job_, "FAT directory", [&](const ByteView& cluster) {
      if (cluster.origin() == firstOrigin && !dir.root && !StartsSubdirectory(dir, cluster)) return false;
      return FeedEntries(cluster, decoder, entries);
    });
  }

  // A deleted folder: its first cluster, then the free clusters after it
  // while they still read as directory entries.
  void ReadDeletedClusters(const PendingDirectory& dir, FatEntryDecoder& decoder, std::vector<FatDirEntry>& entries) {
    const ClusterGeometry& g = volume_.geometry;
    const auto count = static_cast<uint32_t>(g.clusterSectors);
    readClusters_.insert(dir.firstCluster);
    auto readCluster = [&](uint64_t c) {
      const uint64_t sector = g.SectorOf(static_cast<uint32_t>(c));
      const bool read = static_cast<bool>(ReadSectors(device_, buffer_.data(), sector, count));
      return read ? ByteView(buffer_.data(), g.ClusterBytes(), sector * 512) : ByteView();
    };
    const ByteView first = readCluster(dir.firstCluster);
    if (first.empty() || !StartsSubdirectory(dir, first) || !FeedEntries(first, decoder, entries)) return;
    auto isFree = [this](uint64_t cluster) { return table_.IsFree(cluster); };
    uint64_t c = dir.firstCluster;
    for (uint64_t read = g.ClusterBytes(); read + g.ClusterBytes() <= kMaxDirectoryBytes; read += g.ClusterBytes()) {
      c = NextFreeCluster(g, c, isFree);
      if (job_.StopRequested() || !g.IsValid(c) || readClusters_.contains(static_cast<uint32_t>(c))) return;
      const ByteView next = readCluster(c);
      if (next.empty() || !LooksLikeDirectoryEntries(next)) return;
      readClusters_.insert(static_cast<uint32_t>(c));
      if (!FeedEntries(next, decoder, entries)) return;
    }
  }

  // A subdirectory starts with "." and "..", which for a deleted folder must
  // name the folder and its parent (otherwise the cluster now belongs to
  // something else).
  bool StartsSubdirectory(const PendingDirectory& dir, const ByteView& firstCluster) const {
    const std::optional<DotEntries> dots = DecodeDotEntries(firstCluster, volume_.IsFat32());
    if (!dots) return false;
    if (!dir.deleted) return true;
    const bool parentIsRoot = dir.parentCluster == 0;
    const bool parentMatches = dots->parent == dir.parentCluster ||
                               (parentIsRoot && volume_.IsFat32() && dots->parent == volume_.boot.rootCluster);
    return dots->self == dir.firstCluster && parentMatches;
  }

  // Feeds a directory's bytes entry by entry; false once it ended.
  bool FeedEntries(const ByteView& bytes, FatEntryDecoder& decoder, std::vector<FatDirEntry>& entries) {
    FatDirEntry entry;
    for (size_t offset = 0; offset < bytes.size(); offset += kFatEntryBytes) {
      switch (decoder.Feed(bytes.Sub(offset, kFatEntryBytes), entry)) {
        case FatEntryDecoder::Result::Entry: entries.push_back(std::move(entry)); break;
        case FatEntryDecoder::Result::End: return false;
        default: break;
      }
    }
    return true;
  }

  // Stores a directory's entries and queues its folders.
  void StoreEntries(const PendingDirectory& dir, std::vector<FatDirEntry>& entries,
                    DirectoryStacks<PendingDirectory>& stacks) {
    OrderLiveFoldersFirst(entries);
    std::vector<PendingDirectory> folders;
    const uint32_t ownCluster = dir.root ? 0 : dir.firstCluster;
    for (const FatDirEntry& entry : entries) {
      const uint32_t id = StoreFatEntry(entry, dir.id);
      if (id == 0 || !entry.IsFolder()) continue;
      PendingDirectory child;
      child.id = id;
      child.parentCluster = ownCluster;
      child.depth = dir.depth + 1;
      child.deleted = dir.deleted || entry.deleted;
      child.firstCluster = entry.deleted ? RestoredFolderCluster(entry, ownCluster, id) : entry.firstCluster;
      if (child.depth > kMaxDirectoryDepth) {
        job_.Skip(Damage{"FAT directory entry", entry.deviceOffset, 0, "first cluster", "folders nested too deep"});
        continue;
      }
      folders.push_back(child);
    }
    stacks.PushInOrder(folders);
  }

  // A deleted FAT32 folder whose high word was cleared gets it back from the
  // clusters its "." and ".." still name.
  uint32_t RestoredFolderCluster(const FatDirEntry& entry, uint32_t parentCluster, uint32_t id) {
    // Only a volume of more than 65,536 clusters has high words to lose.
    if (!volume_.IsFat32() || entry.firstCluster > 0xFFFF || volume_.geometry.clusterCount + 1 <= 0xFFFF)
      return entry.firstCluster;
    const std::optional<uint32_t> cluster =
        ProbeDeletedFolderCluster(volume_, device_, entry.firstCluster, parentCluster);
    if (!cluster || *cluster == entry.firstCluster) return entry.firstCluster;
    if (FileNode* node = part_.table.Find(id)) {
      node->dataRef = *cluster;
      node->locationSector = volume_.geometry.LocationOf(*cluster);
    }
    return *cluster;
  }

  uint32_t StoreFatEntry(const FatDirEntry& entry, uint32_t parentId) {
    NodeValue node;
    node.parentId = parentId;
    node.name = entry.name;
    node.dataRef = entry.firstCluster;
    node.locationSector = volume_.geometry.LocationOf(entry.firstCluster);
    node.size = entry.size;
    node.created = entry.created;
    node.modified = entry.modified;
    const bool folder = entry.IsFolder();
    node.SetKind(folder ? (entry.deleted ? NodeKind::DeletedFolder : NodeKind::Folder)
                        : (entry.deleted ? NodeKind::DeletedFile : NodeKind::File));
    if (folder) node.typeId = kFatDirectoryTypeId;
    // Windows keeps deleted files in this folder; it is shown as the recycle
    // bin, among the deleted folders.
    if ((entry.attributes & fat_attr::kSystem) != 0 && EqualsIgnoringAsciiCase(entry.name, "$RECYCLE.BIN"))
      MarkRecycleBin(node);
    return StoreNode(part_, std::move(node), false);
  }

  PartInfo& part_;
  const FatVolume& volume_;
  const DeviceHandle& device_;
  const ParseJob& job_;
  const ClusterTable table_;
  // Every cluster read as a directory in this parse: a directory that
  // contains itself or an ancestor is listed once.
  std::unordered_set<uint32_t> readClusters_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

Parsed<FatVolume> DescribeFatVolume(const BootSector& bootSector, uint64_t firstSector) {
  Parsed<FatBoot> decoded = DecodeFatBoot(ByteView(bootSector.data(), bootSector.size()), firstSector * 512);
  if (decoded.notThis()) return NotThis{};
  if (decoded.damaged()) return decoded.damage();
  // The decoder leaves the root cluster to whoever follows it: a FAT32
  // volume without a reachable root has nothing to list.
  StructureCheck check("FAT boot sector", firstSector * 512);
  check.Require(decoded->width != FatWidth::Fat32 || decoded->IsValidCluster(decoded->rootCluster), 44,
                "root cluster", "outside the data area");
  if (check.failed()) return std::move(check).damage();
  FatVolume v;
  v.boot = *decoded;
  const FatBoot& b = v.boot;
  v.geometry = ClusterGeometry{firstSector + b.DataSector(), b.ClusterSectors(), b.clusterCount};
  v.tableKind = TableKindOf(b.width);
  v.fatStart = firstSector + b.FatSector(0);
  v.fatSectors = b.fatSectors * b.Unit();
  v.rootStart = firstSector + b.RootDirSector();
  v.rootSectors = b.rootDirSectors * b.Unit();
  return v;
}

std::vector<uint8_t> ReadFat(const FatVolume& volume, const DeviceHandle& device, const ParseJob& job,
                             bool secondCopy) {
  const uint64_t bytes = std::min({ClusterTable::BytesFor(volume.tableKind, volume.geometry.clusterCount),
                                   volume.fatSectors * 512, kMaxTableBytes});
  std::vector<uint64_t> copies{volume.fatStart};
  if (secondCopy && volume.boot.fatCount > 1) copies.push_back(volume.fatStart + volume.fatSectors);
  return ReadTableCopies(device, copies, bytes, job, "FAT");
}

bool LoadAllocationTable(PartInfo& part, const FatVolume& volume, const DeviceHandle& device, const ParseJob& job) {
  part.allocTable = ReadFat(volume, device, job, true);
  return !job.StopRequested();
}

bool ParseFatVolume(PartInfo& part, const ParseJob& job) {
  const std::optional<DeviceHandle> device = OpenVolumeForParse(part, job, "FAT volume");
  return device && ParseFatVolume(part, job, *device);
}

bool ParseFatVolume(PartInfo& part, const ParseJob& job, const DeviceHandle& device) {
  const Parsed<FatVolume> volume = DescribeFatVolume(part.bootSector, part.firstSector);
  if (!volume) {
    if (volume.damaged()) job.Skip(volume.damage());
    return false;
  }
  ClearNodeTable(part);
  if (!LoadAllocationTable(part, *volume, device, job)) return false;
  CreateRootAndLostFolders(part);
  if (!FatWalk(part, *volume, device, job).Run()) return false;
  if (volume->IsFat32() && job.completedScan != nullptr) {
    const ClusterHitMap hits(*job.completedScan, *volume);
    RestoreHighWords(part, *volume, volume->Table(part.allocTable), hits, kRootNodeId + 1, part.table.nodeCount, job);
  }
  if (job.StopRequested()) return false;
  LinkTree(part);
  return true;
}

bool FollowFatChain(std::vector<Extent>& extents, const PartInfo& part, const FileNode& node,
                    std::string* shortReason) {
  const Parsed<FatVolume> volume = DescribeFatVolume(part.bootSector, part.firstSector);
  if (!volume || node.IsFolder()) return false;
  const ClusterGeometry& g = volume->geometry;
  const ClusterTable table = volume->Table(part.allocTable);
  const uint64_t sizeClusters = (node.size + g.ClusterBytes() - 1) / g.ClusterBytes();
  const bool sizeFits = sizeClusters <= g.clusterCount;
  const uint64_t needed = std::min<uint64_t>(sizeClusters, g.clusterCount);
  // An entry the copy does not hold might be free.
  auto isFree = [&table](uint64_t cluster) { return table.Entry(cluster).value_or(0) == 0; };
  ChainLoopGuard guard(g);
  uint64_t c = node.dataRef;
  while (guard.count() < needed && g.IsValid(c)) {
    if (!guard.Take(static_cast<uint32_t>(c))) {
      if (shortReason) *shortReason = ChainLoopGuard::LoopReason(static_cast<uint32_t>(c), guard.count());
      break;
    }
    AppendCluster(extents, g, static_cast<uint32_t>(c));
    if (!node.InUse()) {
      c = NextFreeCluster(g, c, isFree);
      continue;
    }
    const std::optional<uint32_t> next = table.Entry(c);
    if (next && g.IsValid(*next))
      c = *next;
    else if (sizeFits)
      ++c;
    else
      break;
  }
  return !extents.empty();
}

}  // namespace vorsa
