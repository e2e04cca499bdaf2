// Clusters and their allocation tables, shared by FAT12/16/32 and exFAT.
//
// Both families number their data area in clusters from 2 and chain the
// clusters of a file through a table of one entry per cluster. The table
// copy a parse loads stays with the partition record (its allocTable), so
// files can be located long after the parse; everything here reads that copy
// through bounds checks, whatever size it ended up with.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/node_table.h"
#include "device/sector_reader.h"
#include "filesys/parse_file_sys.h"
#include "foundation/byte_view.h"

namespace vorsa {

// Where a volume's clusters lie on the device, in 512-byte sectors.
struct ClusterGeometry {
  uint64_t dataStart = 0;       // absolute sector of cluster 2
  uint64_t clusterSectors = 0;  // at least 1
  uint32_t clusterCount = 0;    // valid clusters are 2 to clusterCount + 1

  uint64_t ClusterBytes() const { return clusterSectors * 512; }
  bool IsValid(uint64_t cluster) const { return cluster >= 2 && cluster < uint64_t{clusterCount} + 2; }
  // The absolute first sector of a valid cluster.
  uint64_t SectorOf(uint32_t cluster) const { return dataStart + uint64_t{cluster - 2} * clusterSectors; }
  // The absolute first sector of `cluster`, or 0 when it is not a valid cluster
  // (an empty file has none).
  uint64_t LocationOf(uint32_t cluster) const { return IsValid(cluster) ? SectorOf(cluster) : 0; }
};

// One allocation table: FAT12 (12-bit entries), FAT16, FAT32 (28 bits used),
// or exFAT (32 bits). Entries past the loaded copy read as missing.
class ClusterTable {
 public:
  enum class Kind : uint8_t { Fat12, Fat16, Fat32, Exfat };

  ClusterTable() = default;
  ClusterTable(Kind kind, std::span<const uint8_t> bytes) : kind_(kind), bytes_(bytes) {}

  Kind kind() const { return kind_; }
  bool empty() const { return bytes_.empty(); }
  // Entries the copy holds (cluster numbers 0 to EntryCount() - 1).
  uint64_t EntryCount() const;
  // The entry of `cluster`, or nothing past the copy.
  std::optional<uint32_t> Entry(uint64_t cluster) const;
  // The entry says the cluster is free (0); false when the entry is missing.
  bool IsFree(uint64_t cluster) const;
  // An end-of-chain value of this table's width.
  bool IsEndOfChain(uint32_t entry) const;

  // Bytes of a table that numbers clusters up to clusterCount + 1.
  static uint64_t BytesFor(Kind kind, uint64_t clusterCount);

 private:
  Kind kind_ = Kind::Fat16;
  std::span<const uint8_t> bytes_;
};

// The partition's device, opened for a parse; a failure goes to the job's
// diagnostics as damage of `structure`.
std::optional<DeviceHandle> OpenVolumeForParse(const PartInfo& part, const ParseJob& job, std::string_view structure);

// Reads `bytes` of an allocation table kept in several copies (the FATs of
// a volume, each at its absolute sector in `copies`), piece by piece: a
// piece the first copy cannot give comes from the next, and a piece no copy
// gives whole is taken sector by sector from whichever copy reads. Sectors no
// copy gives stay zero (free), so chains through them continue with the next
// cluster. Empty when stopped.
std::vector<uint8_t> ReadTableCopies(const DeviceHandle& device, std::span<const uint64_t> copies, uint64_t bytes,
                                     const ParseJob& job, std::string_view structure);

// The first cluster after `cluster` that `isFree` says is free, or one past
// the last cluster when none is. A deleted file's clusters are free, so its
// data goes on in the next free cluster; clusters another file holds now
// are not its own.
template <typename IsFree>
uint64_t NextFreeCluster(const ClusterGeometry& geometry, uint64_t cluster, IsFree isFree) {
  for (++cluster; geometry.IsValid(cluster); ++cluster)
    if (isFree(cluster)) return cluster;
  return cluster;
}

// Reads `clusters` in order through `buffer` and gives each to `visit` as a
// view whose origin is its device byte offset; `visit` returns false to
// stop. Clusters that follow each other in ascending order within the
// buffer's length are read in one go with what lies between them: a
// directory the system grew a cluster at a time between the files written
// into it takes a few large reads instead of one per cluster. A span that
// cannot be read whole is read a cluster at a time; a cluster that cannot be
// read is reported as damage of `structure` and passed over. False when the
// walk did not reach the last cluster or passed one over.
bool VisitClusters(const DeviceHandle& device, const ClusterGeometry& geometry, std::span<const uint32_t> clusters,
                   std::vector<uint8_t>& buffer, const ParseJob& job, std::string_view structure,
                   const std::function<bool(const ByteView&)>& visit);

// Notices a cluster chain coming back to a cluster it already holds. A
// damaged table can chain a cluster to itself or to one before it; followed
// blindly, the same clusters would be read again and again up to the file's
// size. A chain that only rises cannot repeat, so clusters are remembered
// (one bit each) only from its first step back, in pages made as the chain
// reaches them: memory and time follow the clusters the chain really has,
// never the cluster count a boot sector claims.
class ChainLoopGuard {
 public:
  explicit ChainLoopGuard(const ClusterGeometry& geometry) : geometry_(geometry) {}

  // Takes `cluster` as the chain's next; false when the chain already holds
  // it (the chain loops there and ends before it).
  bool Take(uint32_t cluster);
  // Clusters taken.
  uint64_t count() const { return count_; }
  // Why a chain that ended at `cluster` is not the whole file.
  static std::string LoopReason(uint32_t cluster, uint64_t clustersBefore);

 private:
  // Sets the cluster's bit; false when it was set already.
  bool Mark(uint32_t cluster);

  using Page = std::array<uint64_t, 64>;  // the bits of 4096 clusters
  const ClusterGeometry& geometry_;
  std::vector<std::pair<uint32_t, uint32_t>> runs_;  // rising runs until the first step back
  bool steppedBack_ = false;
  std::unordered_map<uint32_t, Page> taken_;         // from the first step back, by cluster / 4096
  uint64_t count_ = 0;
};

// Appends `cluster` to an extent list, lengthening the last extent when the
// cluster continues it.
void AppendCluster(std::vector<Extent>& extents, const ClusterGeometry& geometry, uint32_t cluster);

}  // namespace vorsa
