// What the catalogues rebuilt from fragments share: a device whose end is the
// only bound they know, clusters placed from a voted cluster 2, files read as
// one run from their first cluster.
#pragma once

#include <cstdint>
#include <optional>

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

// Gives `node` its data as one run of `size` bytes from sector `at`: cut at
// `end`, and none when `at` is unknown (a file of no clusters keeps its size
// 0). False when the size was cut.
bool PlaceContiguousData(FileNode& node, std::optional<uint64_t> at, uint64_t size, uint64_t end);

// Whether a catalogue being built holds a file, not only folders: one that
// does not is not worth listing.
bool HoldsFiles(const PartInfo& part);

}  // namespace vorsa
