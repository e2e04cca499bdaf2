// Catalogues from FAT folders found loose on a device: a reformat writes a
// new, empty root and table over the old ones and leaves the old folders'
// clusters where they were. Each folder's first sector still begins with
// "." and "..", naming its own first cluster and its parent's; two folders
// whose clusters and sectors are both known give the cluster size and where
// cluster 2 lies, and the folders then hang together by those numbers. With
// the table gone, every file is taken as one run of clusters from its first:
// right for files written in one piece, wrong for fragmented ones, which the
// listing says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/sector_reader.h"
#include "filesys/parse_file_sys.h"
#include "foundation/records.h"

namespace vorsa {

// The first sector of a FAT folder the scan found, with the first clusters
// of its "." (its own) and ".." (its parent's; 0 for the root) entries.
struct FatFolderHit {
  uint64_t sector = 0;
  uint32_t self = 0;
  uint32_t parent = 0;
};

// One place of cluster 2 and a cluster size, with the folder pairs that
// vote for it.
struct FatDataStartVote {
  uint64_t dataStart = 0;       // sector of cluster 2
  uint64_t clusterSectors = 0;  // a power of two up to 128
  uint32_t votes = 0;
};

// Votes of neighbouring folder hits (ascending by sector) whose own clusters
// rise: their sector distance over their cluster distance is the cluster
// size when it is a whole power of two up to 128, and cluster 2 lies that
// many clusters before the first. In the order first voted; at most one vote
// per pair of hits.
std::vector<FatDataStartVote> VoteFatDataStart(std::span<const FatFolderHit> hits);

// The folder hit at the top of `from`'s chain of parents among `hits`: the
// last one reached by moving to the hit whose own cluster is the current
// one's parent, never to a hit already reached (a chain that loops stops).
size_t TopDirectoryHit(std::span<const FatFolderHit> hits, size_t from);

// The catalogues (kind 16) of the folder hits left after the volumes found
// were parsed: one per data start voted for by at least two pairs, its
// folder trees under "Dir01", "Dir02", ... of the root. Appended to `out`;
// false when none was made.
bool RebuildFatFromFragments(std::span<const FatFolderHit> hits, const DeviceHandle& handle, const DiskInfo& device,
                             const ParseJob& job, std::vector<PartInfo>& out);

}  // namespace vorsa
