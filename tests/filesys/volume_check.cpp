/*
 * Helpers for the filesystem tests: they turn an image file into a partition description, pad a
 * volume image out into a whole disk, list a parsed catalogue by path, read a FAT-family file's
 * bytes straight from the image, and read tab-separated manifests. ListCatalogue relies on
 * NodePath for its keys, and ReadNodeData expects the part to be parsed already so its catalogue
 * is filled.
 */
#include "tests/filesys/volume_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "filesys/fat/fat_file_data.h"
#include "layout/exfat_boot.h"
#include "layout/fat_boot.h"
#include "tests/support/temp_dir.h"

namespace vorsa::test {

// Sectors are taken as 512 bytes. The boot sector is read at firstSector. exFAT is tried before
// FAT, and for any other volume fsKind keeps its default.
PartInfo ImagePartition(const std::filesystem::path& image, uint64_t firstSector) {
  PartInfo part;
  part.firstSector = firstSector;
  part.diskSectorCount = std::filesystem::file_size(image) / 512;
  part.sectorCount = part.diskSectorCount - firstSector;
  part.openPath = image.string();
  part.displayName = image.filename().string();
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(firstSector * 512));
  in.read(reinterpret_cast<char*>(part.bootSector.data()), static_cast<std::streamsize>(part.bootSector.size()));
  const ByteView boot(part.bootSector.data(), part.bootSector.size());
  if (DecodeExfatBoot(boot)) {
    part.fsKind = FsKind::Exfat;
  } else if (const Parsed<FatBoot> fat = DecodeFatBoot(boot)) {
    part.fsKind = fat->width == FatWidth::Fat32 ? FsKind::Fat32 : FsKind::Fat16;
  }
  return part;
}

std::vector<uint8_t> PlaceInDisk(const std::filesystem::path& image, uint64_t firstSector,
                                 const std::filesystem::path& disk) {
  // The volume is placed after firstSector zeroed sectors, so a firstSector of 2048 puts it 1 MiB
  // in. The returned bytes are the same ones written to the disk file.
  std::vector<uint8_t> bytes(firstSector * 512);
  const std::vector<uint8_t> volume = ReadFile(image);
  bytes.insert(bytes.end(), volume.begin(), volume.end());
  WriteFile(disk, bytes);
  return bytes;
}

std::string NodePath(const PartInfo& part, uint32_t id) {
  std::vector<std::string> names;
  const FileNode* node = part.table.Find(id);
  const bool folder = node != nullptr && node->IsFolder();
  // The walk stops at the root, at a missing parent, or after 1000 steps, so a parent cycle cannot
  // loop forever. A folder gets a trailing slash, as in "Docs/a/".
  for (int depth = 0; node != nullptr && node->id != kRootNodeId && depth < 1000; ++depth) {
    names.push_back(ShownName(part, *node));
    node = part.table.Find(node->parentId);
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += (path.empty() ? "" : "/") + *it;
  return folder ? path + "/" : path;
}

Listing ListCatalogue(const PartInfo& part) {
  Listing listing;
  for (uint32_t id = kRootNodeId + 1; id < part.table.nodeCount; ++id) {
    const FileNode* node = part.table.Find(id);
    if (node == nullptr) continue;
    bool live = true;
    // A node is live only if it and every ancestor below the root is in use and none of them is
    // the lost-files node. A live file inside a deleted folder is therefore listed as deleted.
    for (const FileNode* n = node; n != nullptr && n->id != kRootNodeId; n = part.table.Find(n->parentId))
      live = live && n->InUse() && n->id != kLostNodeId;
    (live ? listing.live : listing.deleted).emplace(NodePath(part, id), id);
  }
  return listing;
}

std::optional<std::vector<uint8_t>> ReadNodeData(const PartInfo& part, uint32_t id, const std::vector<uint8_t>& image) {
  const Parsed<FileDataExtents> located = LocateFatFileData(part, id);
  const FileNode* node = part.table.Find(id);
  if (!located || node == nullptr) return std::nullopt;
  std::vector<uint8_t> data;
  for (const Extent& extent : located->extents) {
    const uint64_t from = extent.startSector * 512;
    const uint64_t to = std::min<uint64_t>(from + extent.sectorCount * 512, image.size());
    // An extent is cut at the end of the image. One that starts at or past the end makes the whole
    // read fail.
    if (from >= to) return std::nullopt;
    data.insert(data.end(), image.begin() + static_cast<std::ptrdiff_t>(from),
                image.begin() + static_cast<std::ptrdiff_t>(to));
  }
  // The data is cut to the bytes actually stored, then zero-filled to the node's size. With
  // storedBytes 100 and size 4096, that gives 100 read bytes and 3996 zeros.
  data.resize(std::min<uint64_t>(data.size(), located->storedBytes));
  data.resize(node->size, 0);
  return data;
}

std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<ManifestEntry> Manifest(const std::filesystem::path& path) {
  std::vector<ManifestEntry> entries;
  for (const std::string& line : Lines(path)) {
    std::istringstream fields(line);
    ManifestEntry entry;
    std::string cluster;
    std::getline(fields, entry.state, '\t');
    std::getline(fields, entry.path, '\t');
    std::getline(fields, cluster, '\t');
    // The fields are state, path and first cluster. A missing cluster field gives 0.
    entry.firstCluster = cluster.empty() ? 0 : static_cast<uint32_t>(std::stoul(cluster));
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace vorsa::test
