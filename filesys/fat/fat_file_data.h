// Where the data of a file found on a FAT12/16/32 or exFAT volume lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "foundation/parse_result.h"

namespace vorsa {

struct FileDataExtents {
  // Absolute 512-byte sectors in file order, consecutive clusters merged,
  // covering storedBytes rounded up to whole sectors and no more.
  std::vector<Extent> extents;
  // The file's first bytes, the ones the extents hold. The rest of the
  // file's size reads as zeros: an exFAT file's bytes past its valid data
  // length were never written (the clusters may hold anything).
  uint64_t storedBytes = 0;
  // The bytes the file has: its entry's size, or what the extents cover when
  // `damage` says why the entry's size cannot be had.
  uint64_t size = 0;
  std::string damage;  // empty for a file found whole
};

// The data of file `nodeId` of a FAT12/16, FAT32 or exFAT catalogue (fsKind
// 10, 11 or 4). An empty file has no extents. NotThis when the node is not a
// valid file or the catalogue is of another kind; damaged, with the reason,
// when the boot sector gives no geometry or the first cluster is not on the
// volume. A file whose clusters loop, or leave the volume before its size,
// or whose size is more than the volume holds, is what its clusters cover,
// with the reason in `damage`.
Parsed<FileDataExtents> LocateFatFileData(const PartInfo& part, uint32_t nodeId);

}  // namespace vorsa
