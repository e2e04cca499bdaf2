// NTFS run lists (mapping pairs): where the clusters of a non-resident
// attribute lie.
//
// A run list is a sequence of runs, each:
//     u8       header: low nibble = bytes of the length, high nibble = bytes
//              of the offset (0: a hole, no clusters on disk)
//     length   unsigned, clusters
//     offset   signed, the run's first cluster less the previous stored
//              run's first cluster (from cluster 0 for the first)
// and a 0 header ends it. The VCNs of the runs follow one another from the
// extent's lowest VCN.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

// One decoded run. `delta` and `length` are as stored; the rest is derived:
// `vcn` and `lcn` by DecodeRunList, the sectors by ResolveRunSectors.
struct DataRun {
  uint64_t vcn = 0;     // first cluster within the attribute
  uint64_t length = 0;  // clusters
  int64_t delta = 0;    // as stored; 0 for a hole
  uint64_t lcn = 0;     // first cluster on the volume; 0 for a hole
  bool sparse = false;  // a hole: reads as zeros, has no sectors
  uint64_t startSector = 0;  // absolute on the device; 0 for a hole
  uint64_t sectorCount = 0;

  uint64_t EndVcn() const { return vcn + length; }
};

// Where a volume's clusters lie on its device.
struct NtfsGeometry {
  uint64_t firstSector = 0;    // the volume's first sector, on the device
  uint64_t clusterSectors = 0;  // 512-byte sectors per cluster
  uint64_t clusterCount = 0;    // clusters the volume holds
};

// Decodes the mapping pairs of one attribute extent whose first run starts
// at `firstVcn`. Every run's header, length and offset must lie inside
// `pairs`, a run must have clusters, and no cluster may lie before the
// volume's first or beyond 2^62. The list ends at a 0 header or at the end
// of `pairs`.
Parsed<std::vector<DataRun>> DecodeRunList(ByteView pairs, uint64_t firstVcn, uint64_t deviceOffset);

// Fills the sectors of each run; damaged when a stored run reaches past the
// volume's last cluster.
std::optional<Damage> ResolveRunSectors(std::span<DataRun> runs, const NtfsGeometry& geometry,
                                        uint64_t deviceOffset);

// The mapping pairs of `runs` (VCN-ordered, from VCN 0 or any first VCN), 0
// header included: the one run list of an attribute whose extents were spread
// over several records.
std::vector<uint8_t> EncodeRunList(std::span<const DataRun> runs);

// Clusters the runs cover.
uint64_t RunClusters(std::span<const DataRun> runs);

}  // namespace vorsa
