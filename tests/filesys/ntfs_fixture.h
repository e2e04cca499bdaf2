// The NTFS volumes the tests read: made by mkntfs and ntfs-3g (see
// tests/fixtures/ntfs_volume.sh), opened as a partition at sector 0 of the
// image, and the manifests the mount wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/records.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa::test {

inline std::filesystem::path NtfsFixture() { return Fixture("ntfs_volume.sh", "ntfs_volume"); }
inline std::filesystem::path Ntfs4kFixture() { return Fixture("ntfs_4k_volume.sh", "ntfs_4k_volume"); }

// The image as a real partition starting at its sector 0.
inline PartInfo ImagePartition(const std::filesystem::path& image) {
  PartInfo part;
  part.fsKind = FsKind::Ntfs;
  part.openPath = image.string();
  part.displayName = image.filename().string();
  part.sectorCount = std::filesystem::file_size(image) / kSectorSize;
  part.diskSectorCount = part.sectorCount;
  const std::vector<uint8_t> bytes = ReadFile(image);
  std::copy(bytes.begin(), bytes.begin() + kSectorSize, part.bootSector.begin());
  return part;
}

// One line of a manifest: kind ('f' or 'd'), record number, size, mtime in
// nanoseconds, path below the volume's root.
struct ManifestEntry {
  char kind = 'f';
  uint64_t record = 0;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  std::string path;
};

inline std::vector<ManifestEntry> ReadManifest(const std::filesystem::path& file) {
  std::vector<ManifestEntry> entries;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ManifestEntry e;
    std::string kind, record, size, mtime;
    std::getline(fields, kind, '\t');
    std::getline(fields, record, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, mtime, '\t');
    std::getline(fields, e.path);
    e.kind = kind.empty() ? '?' : kind[0];
    e.record = std::stoull(record);
    e.size = std::stoull(size);
    e.mtimeNs = std::stoll(mtime);
    entries.push_back(std::move(e));
  }
  return entries;
}

// "record number \t original path" lines.
inline std::map<uint64_t, std::string> ReadRecycled(const std::filesystem::path& file) {
  std::map<uint64_t, std::string> recycled;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    recycled[std::stoull(line.substr(0, tab))] = line.substr(tab + 1);
  }
  return recycled;
}

}  // namespace vorsa::test
