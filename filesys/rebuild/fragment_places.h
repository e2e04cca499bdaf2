// What the catalogues rebuilt from fragments share: a device whose end is the
// only bound they know, clusters placed from a voted cluster 2, files read as
// one run from their first cluster.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/file_node.h"
#include "foundation/records.h"

namespace vorsa {

// One past the device's last sector.
uint64_t DeviceEndSector(const DiskInfo& device);

// Where cluster `cluster` lies when cluster 2 lies at `dataStart` and clusters
// are `clusterSectors` long; none for clusters 0 and 1, a size of 0, or a
// cluster at or past `end`.
std::optional<uint64_t> FragmentClusterSector(uint64_t dataStart, uint64_t clusterSectors, uint64_t cluster,
                                              uint64_t end);

// The record of a catalogue rebuilt from fragments of kind `kind` on `device`,
// from `firstSector` to the device's end, labelled as rebuilt; its root and
// lost-files folders made.
PartInfo FragmentCatalogueRecord(FsKind kind, const char* fsName, uint64_t firstSector, const DiskInfo& device);

// A folder entry as found, for a catalogue rebuilt from fragments.
struct FragmentEntry {
  std::string name;
  uint32_t parentId = 0;
  uint32_t firstCluster = 0;
  uint64_t size = 0;  // files only
  bool folder = false;
  bool deleted = false;
  PackedTime created = 0;
  PackedTime modified = 0;
};

// Where a catalogue rebuilt from fragments has its clusters: cluster 2 at
// `dataStart`, clusters of `clusterSectors`, a device of `end` sectors.
struct FragmentHeap {
  uint64_t dataStart = 0;
  uint64_t clusterSectors = 0;
  uint64_t end = 0;
};

// The node of `entry`, its data one run from its first cluster. False in
// `whole` when the run was cut at the device's end.
NodeValue FragmentNode(const FragmentEntry& entry, const FragmentHeap& heap, bool& whole);

// Whether a catalogue being built holds a file, not only folders: one that
// does not is not worth listing.
bool HoldsFiles(const PartInfo& part);

}  // namespace vorsa
