// An exFAT volume read into its partition's catalogue: the FAT and the
// allocation bitmap, the directory tree of live and deleted entry sets, and
// the clusters of a file.
//
// What each node gets: dataRef = first cluster; locationSector = the absolute
// sector of that cluster (0 when it has none); size = the data length;
// created and modified from the file entry; dataExtents = the stream's valid
// data length and flags (ExfatStreamOf), which the node has no other room
// for. The FAT stays in the record's allocTable and the bitmap in its
// extraTable for FollowExfatChain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "catalogue/node_table.h"
#include "device/sector_reader.h"
#include "filesys/fat/cluster_chain.h"
#include "filesys/parse_file_sys.h"
#include "foundation/parse_result.h"
#include "layout/exfat_boot.h"

namespace vorsa {

// The boot sector's geometry placed on the device.
struct ExfatVolume {
  ExfatBoot boot;
  ClusterGeometry geometry;  // absolute sectors
  uint64_t fatStart = 0;     // absolute sector of the FAT in use
  uint64_t otherFatStart = 0;  // of the second FAT, 0 when there is one FAT
  uint64_t fatSectors = 0;     // 512-byte sectors of one FAT
  bool secondFatActive = false;  // TexFAT: the second FAT and bitmap are the ones in use
};

// The volume whose boot sector `boot` is, starting at `firstSector`.
Parsed<ExfatVolume> DescribeExfatVolume(const BootSector& boot, uint64_t firstSector);

// ParseExfatVolume (parse_file_sys.h) on a device already open.
bool ParseExfatVolume(PartInfo& part, const ParseJob& job, const DeviceHandle& device);

// Which clusters are in use; a cluster past the bitmap's end has no answer.
class AllocationBitmap {
 public:
  AllocationBitmap() = default;
  explicit AllocationBitmap(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  std::optional<bool> IsAllocated(uint64_t cluster) const;

 private:
  std::span<const uint8_t> bytes_;
};

// Loads the FAT into part.allocTable and the allocation bitmap into
// part.extraTable, each only as long as the cluster count needs. A table
// that cannot be found or read stays empty. False when stopped.
bool LoadExfatTables(PartInfo& part, const ExfatVolume& volume, const DeviceHandle& device, const ParseJob& job);

// The allocation bitmap of the volume (found through the root directory's
// bitmap entry), at most one bit per cluster. Empty when there is none.
std::vector<uint8_t> LoadAllocationBitmap(const ExfatVolume& volume, const ClusterTable& fat, const DeviceHandle& device,
                                          const ParseJob& job);

// A stream of clusters: a file's data or a directory's entries.
struct ExfatStream {
  uint32_t firstCluster = 0;
  uint64_t bytes = 0;       // how many bytes of it are wanted
  bool noFatChain = false;  // contiguous: its FAT entries mean nothing
  bool deleted = false;     // its clusters are free: the FAT is followed only into free clusters
  bool sizeKnown = true;    // false for the root: the chain's end mark ends it
};

// The clusters of a stream, in order, enough for its bytes and at most the
// cluster count. A chained stream follows the FAT while its entry names a
// valid cluster in the state the stream's clusters are in (in use for a live
// stream, free for a deleted one); otherwise it goes on with the next
// cluster (a stream of known size; for a deleted stream the next free one)
// or ends (the root). A chain that comes back to a cluster it holds ends
// there, with the reason in `shortReason`.
std::vector<uint32_t> FollowExfatChain(const ExfatStream& stream, const ClusterGeometry& geometry,
                                       const ClusterTable& fat, const AllocationBitmap& bitmap,
                                       std::string* shortReason = nullptr);

// What an exFAT node keeps in dataExtents.
struct ExfatStreamInfo {
  uint64_t validDataLength = 0;
  uint8_t flags = 0;  // the stream extension's: 0x02 no FAT chain
  bool NoFatChain() const { return (flags & 0x02) != 0; }
};
std::vector<uint8_t> EncodeExfatStream(const ExfatStreamInfo& info);
// The node's stream info; for a node without one, its size is all valid and
// its clusters are chained.
ExfatStreamInfo ExfatStreamOf(const PartInfo& part, const FileNode& node);

// Whether a volume with boot sector `boot` starting at `volumeStart` has its
// root directory where the boot sector says (LooksLikeExfatRootSector) and a
// FAT that starts with the media entry F8 FF FF FF.
bool IsExfatRootSector(uint64_t volumeStart, const ExfatBoot& boot, const DeviceHandle& device);

}  // namespace vorsa
