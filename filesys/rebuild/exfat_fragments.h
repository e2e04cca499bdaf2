// Catalogues from exFAT folders found loose on a device: with the boot region
// gone (wiped, or formatted over by a tool that rewrote only the start) the
// cluster heap is lost, but its folders are still there, each a run of
// sectors of whole file entry sets. Folder clusters lie a whole number of
// clusters apart, which gives the cluster size; a folder's entry for a
// subfolder names the cluster of the folder written after it, which gives
// where the heap starts. With no allocation table the folders are read one
// cluster each and every file as one run from its first cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/sector_reader.h"
#include "filesys/parse_file_sys.h"
#include "foundation/records.h"

namespace vorsa {

// Hits on consecutive sectors.
struct SectorRun {
  uint64_t start = 0;
  uint64_t count = 0;
};

// The runs of `sectors` (ascending; repeats count once).
std::vector<SectorRun> GroupConsecutiveSectors(std::span<const uint64_t> sectors);

// The cluster size in sectors that the distances between neighbouring run
// starts share: the largest power of two up to 2^15 that divides more than
// 80% of the distances that 2 divides. None with fewer than 20 runs or no even
// distance.
std::optional<uint64_t> EstimateClusterSize(std::span<const SectorRun> runs);

// The runs a whole number of clusters from one of the first quarter of them
// (at most the first 64), when those are more than 80% of all; none otherwise.
std::optional<std::vector<SectorRun>> SelectAlignedRuns(std::span<const SectorRun> runs, uint64_t clusterSectors);

// The sector of cluster 2 (the heap's start): each run's subfolder entries
// vote for the next run being that subfolder's first cluster; the place most
// voted for wins (the first of equals). None without a vote.
std::optional<uint64_t> VoteHeapStart(std::span<const SectorRun> runs, uint64_t clusterSectors,
                                      const DeviceHandle& device);

// The catalogue (kind 17) of the exFAT folder sectors `sectors` (ascending):
// none when too few, not aligned, with no heap start, or when the heap start
// is one of `knownHeaps` (a volume already read). Appended to `out`.
bool RebuildExfatFromFragments(std::span<const uint64_t> sectors, std::span<const uint64_t> knownHeaps,
                               const DeviceHandle& handle, const DiskInfo& device, const ParseJob& job,
                               std::vector<PartInfo>& out);

}  // namespace vorsa
