/*
 * Reads and interprets allocation tables and the clusters they chain, for FAT12/16/32 and exFAT
 * alike. ClusterTable decodes entries from a table copy already loaded into memory.
 * ReadTableCopies builds that copy from the volume's on-disk copies. VisitClusters reads a chain's
 * clusters in merged spans. ChainLoopGuard stops a chain that comes back to a cluster, and
 * AppendCluster turns a chain into sector extents. Sectors that cannot be read are reported to the
 * ParseJob as damage and passed over, and a stop request ends the long loops early.
 */
#include "filesys/fat/cluster_chain.h"

#include <algorithm>
#include <string>

#include "foundation/byte_view.h"

namespace vorsa {
namespace {

// Bits per table entry. exFAT falls to the default, 32 bits like FAT32.
unsigned EntryBits(ClusterTable::Kind kind) {
  switch (kind) {
    case ClusterTable::Kind::Fat12: return 12;
    case ClusterTable::Kind::Fat16: return 16;
    default: return 32;
  }
}

}  // namespace

// Only whole entries count: a 6-byte FAT12 copy gives 48 / 12 = 4 entries, and a 7-byte one still
// gives 4.
uint64_t ClusterTable::EntryCount() const { return uint64_t{bytes_.size()} * 8 / EntryBits(kind_); }

std::optional<uint32_t> ClusterTable::Entry(uint64_t cluster) const {
  if (cluster >= EntryCount()) return std::nullopt;
  const ByteView table(bytes_);
  switch (kind_) {
    case Kind::Fat12: {
      // Two entries share three bytes: the even one takes the low 12 bits.
      const uint16_t pair = table.U16(cluster + cluster / 2);
      // Cluster 2 reads the 16 bits at byte 3 and keeps the low 12. Cluster 3 reads the 16 bits at
      // byte 4 and drops the low 4. So the pair shares bytes 3 to 5.
      return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
    }
    case Kind::Fat16: return table.U16(cluster * 2);
    // The top four bits of a FAT32 entry are reserved and may hold anything.
    case Kind::Fat32: return table.U32(cluster * 4) & 0x0FFFFFFFu;
    case Kind::Exfat: return table.U32(cluster * 4);
  }
  // Reached only by a kind value outside the four named ones.
  return std::nullopt;
}

bool ClusterTable::IsFree(uint64_t cluster) const {
  const std::optional<uint32_t> entry = Entry(cluster);
  // A cluster past the loaded copy is never reported free.
  return entry && *entry == 0;
}

bool ClusterTable::IsEndOfChain(uint32_t entry) const {
  switch (kind_) {
    // The FAT32 threshold expects the top four bits masked off, as Entry does.
    case Kind::Fat12: return entry >= 0xFF8;
    case Kind::Fat16: return entry >= 0xFFF8;
    case Kind::Fat32: return entry >= 0x0FFFFFF8;
    case Kind::Exfat: return entry >= 0xFFFFFFF8;
  }
  // A kind outside the four ends the chain rather than following an unknown value.
  return true;
}

uint64_t ClusterTable::BytesFor(Kind kind, uint64_t clusterCount) {
  // Clusters 0 and 1 also have entries, hence the + 2, and the bits are rounded up to whole bytes.
  // For example, 100 FAT12 clusters need (102 × 12 + 7) / 8 = 153 bytes.
  return ((clusterCount + 2) * EntryBits(kind) + 7) / 8;
}

std::optional<DeviceHandle> OpenVolumeForParse(const PartInfo& part, const ParseJob& job, std::string_view structure) {
  std::string error;
  std::optional<DeviceHandle> device = OpenPartition(part, &error);
  // The damage is placed at the partition's first byte and gives the open error as its reason.
  if (!device) job.Skip(Damage{std::string(structure), part.firstSector * 512, 0, "device", error});
  return device;
}

std::vector<uint8_t> ReadTableCopies(const DeviceHandle& device, std::span<const uint64_t> copies, uint64_t bytes,
                                     const ParseJob& job, std::string_view structure) {
  // 8192 sectors make a 4 MiB piece.
  constexpr uint32_t kPieceSectors = 8192;
  const uint64_t sectors = (bytes + 511) / 512;
  // The buffer is zero-filled and rounded up to whole sectors. Sectors no copy gives keep their
  // zeros, and the tail past `bytes` is cut off at the end.
  std::vector<uint8_t> table(sectors * 512);
  for (uint64_t done = 0; done < sectors; done += kPieceSectors) {
    if (job.StopRequested()) return {};
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(kPieceSectors, sectors - done));
    uint8_t* piece = table.data() + done * 512;
    bool whole = false;
    // Each copy is tried for the whole piece in turn, stopping at the first read that succeeds.
    for (size_t copy = 0; copy < copies.size() && !whole; ++copy)
      whole = static_cast<bool>(ReadSectors(device, piece, copies[copy] + done, count));
    // This runs only when no copy gave the piece whole. Each sector then comes from the first copy
    // that reads it.
    for (uint32_t i = 0; i < count && !whole; ++i) {
      bool read = false;
      for (size_t copy = 0; copy < copies.size() && !read; ++copy)
        read = static_cast<bool>(ReadSectors(device, piece + size_t{i} * 512, copies[copy] + done + i, 1));
      // With no copies, nothing is read or reported, and the table stays all zeros.
      if (!read && !copies.empty())
        job.Skip(Damage{std::string(structure), (copies[0] + done + i) * 512, 0, "sector", "unreadable in every copy"});
    }
  }
  table.resize(bytes);
  return table;
}

bool VisitClusters(const DeviceHandle& device, const ClusterGeometry& g, std::span<const uint32_t> clusters,
                   std::vector<uint8_t>& buffer, const ParseJob& job, std::string_view structure,
                   const std::function<bool(const ByteView&)>& visit) {
  // The window is counted before the buffer grows. A buffer smaller than one cluster gives a
  // one-cluster window, so every cluster is read alone.
  const uint64_t windowClusters = std::max<uint64_t>(buffer.size() / g.ClusterBytes(), 1);
  if (buffer.size() < g.ClusterBytes()) buffer.resize(g.ClusterBytes());
  const size_t clusterBytes = g.ClusterBytes();
  bool readAll = true;
  for (size_t i = 0; i < clusters.size();) {
    if (job.StopRequested()) return false;
    size_t end = i + 1;
    // A group grows while clusters rise and stay within the window from its first cluster. With a
    // 64-cluster window, clusters 10, 12 and 80 group as 10 and 12 (read as clusters 10 to 12),
    // and 80 starts the next group.
    while (end < clusters.size() && clusters[end] > clusters[end - 1] && clusters[end] - clusters[i] < windowClusters)
      ++end;
    const uint64_t first = g.SectorOf(clusters[i]);
    // The read runs from the group's first sector to the end of its last cluster, with the gaps
    // between them included.
    const auto sectors = static_cast<uint32_t>((uint64_t{clusters[end - 1]} - clusters[i] + 1) * g.clusterSectors);
    const bool whole = static_cast<bool>(ReadSectors(device, buffer.data(), first, sectors));
    for (; i < end; ++i) {
      const uint64_t sector = g.SectorOf(clusters[i]);
      // This is the cluster's offset within the span. For example, cluster 12 in a span from
      // cluster 10 with 8-sector clusters lies at 2 × 8 × 512 = 8192.
      size_t at = static_cast<size_t>((sector - first) * 512);
      if (!whole) {
        // The span read failed somewhere, maybe in a cluster that is not
        // the chain's: this cluster alone, at the buffer's start.
        at = 0;
        if (!ReadSectors(device, buffer.data(), sector, static_cast<uint32_t>(g.clusterSectors))) {
          // A bad sector costs its cluster's entries, not those of the
          // clusters after it.
          job.Skip(Damage{std::string(structure), sector * 512, 0, "sectors", "cannot be read"});
          readAll = false;
          continue;
        }
      }
      // The view's origin is the cluster's device byte offset, so damage found in it can be placed
      // on the device.
      if (!visit(ByteView(buffer.data() + at, clusterBytes, sector * 512))) return false;
    }
  }
  return readAll;
}

bool ChainLoopGuard::Take(uint32_t cluster) {
  // One past the highest valid cluster number.
  const uint64_t clusterEnd = uint64_t{geometry_.clusterCount} + 2;
  if (!steppedBack_) {
    // While the chain only rises, it is kept as runs of consecutive clusters; for example, 5, 6, 7
    // is the single run (5, 7).
    if (runs_.empty() || cluster > runs_.back().second) {
      if (!runs_.empty() && cluster == runs_.back().second + 1)
        runs_.back().second = cluster;
      else
        runs_.emplace_back(cluster, cluster);
      ++count_;
      return true;
    }
    // This is the first cluster not above the last run's end. Every cluster held so far moves into
    // the bit pages, and this one is then checked like all later ones. For 5, 6, 7, 3, the pages
    // get 5 to 7 and 3 is new; a following 6 is refused.
    steppedBack_ = true;
    for (const auto& [first, last] : runs_)
      for (uint64_t c = first; c <= last && c < clusterEnd; ++c) Mark(static_cast<uint32_t>(c));
    runs_ = {};
  }
  // From the step back on, a cluster past the valid range is refused, as is one already marked.
  if (cluster >= clusterEnd || !Mark(cluster)) return false;
  ++count_;
  return true;
}

bool ChainLoopGuard::Mark(uint32_t cluster) {
  // Each page covers 4096 clusters in 64 words of 64 bits and is created on first use. For
  // example, cluster 5000 is page 1, word 14, bit 8.
  uint64_t& word = taken_[cluster >> 12][(cluster >> 6) & 63];
  const uint64_t bit = uint64_t{1} << (cluster & 63);
  if (word & bit) return false;
  word |= bit;
  return true;
}

std::string ChainLoopGuard::LoopReason(uint32_t cluster, uint64_t clustersBefore) {
  return "the cluster chain comes back to cluster " + std::to_string(cluster) + " after " +
         std::to_string(clustersBefore) + " clusters";
}

void AppendCluster(std::vector<Extent>& extents, const ClusterGeometry& geometry, uint32_t cluster) {
  const uint64_t start = geometry.SectorOf(cluster);
  if (!extents.empty() && extents.back().startSector + extents.back().sectorCount == start) {
    extents.back().sectorCount += geometry.clusterSectors;
    return;
  }
  extents.push_back({start, geometry.clusterSectors});
}

}  // namespace vorsa
