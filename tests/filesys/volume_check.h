// What the FAT and exFAT volume tests share: a partition record over a
// whole-volume image, the paths of a catalogue's nodes, and a node's data
// read back through its extents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/records.h"

namespace vorsa::test {

// A partition record for the file system that fills `image` from sector
// `firstSector` on.
PartInfo ImagePartition(const std::filesystem::path& image, uint64_t firstSector = 0);

// `image` placed at sector `firstSector` of a disk image written to `disk`.
std::vector<uint8_t> PlaceInDisk(const std::filesystem::path& image, uint64_t firstSector,
                                 const std::filesystem::path& disk);

// The node's path below the root, folders ending in "/", names as stored.
std::string NodePath(const PartInfo& part, uint32_t id);

// Paths of the valid nodes (not the root or the lost-files folder): the live
// ones below live folders, and the deleted ones (deleted themselves or below
// a deleted folder), each to its id.
struct Listing {
  std::map<std::string, uint32_t> live;
  std::map<std::string, uint32_t> deleted;
};
Listing ListCatalogue(const PartInfo& part);

// The node's data as a save would write it: its extents read from `image`,
// then zeros up to its size. Nothing when it cannot be located.
std::optional<std::vector<uint8_t>> ReadNodeData(const PartInfo& part, uint32_t id, const std::vector<uint8_t>& image);

// The lines of a text file, without their ends.
std::vector<std::string> Lines(const std::filesystem::path& path);

// One line of a fixture's manifest: STATE<TAB>PATH<TAB>FIRST-CLUSTER.
struct ManifestEntry {
  std::string state;
  std::string path;
  uint32_t firstCluster = 0;
};
std::vector<ManifestEntry> Manifest(const std::filesystem::path& path);

}  // namespace vorsa::test
