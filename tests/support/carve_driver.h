// A stand-in for the deep scan's chunk loop, until the scan drives carving
// itself: the image is read in 8 MiB chunks through the sector reader, every
// sector goes to signature matching, and the Carver gets each chunk with its
// hits. For tests and benchmarks only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "carve/carved_records.h"
#include "foundation/records.h"

namespace vorsa::test {

struct CarvedImage {
  std::vector<CarvedRecord> records;  // Carver::End's final list
  PartInfo catalogue;                 // the "FindFile" catalogue built from it
  uint64_t sectors = 0;               // of the image
  std::vector<std::vector<CarvedRecord>> live;  // what the live listing was given, in order
};

// Carves the image at `path`; empty records when it cannot be opened.
CarvedImage CarveImage(const std::string& path);

struct SavedFile {
  uint32_t nodeId = 0;
  std::filesystem::path path;
};

// Writes every file of the catalogue below `folder` as category/type/name,
// read from the image; a name already taken gets "(1)", "(2)", ... before
// its extension.
std::vector<SavedFile> SaveCarvedFiles(const CarvedImage& carved, const std::string& imagePath,
                                       const std::filesystem::path& folder);

}  // namespace vorsa::test
