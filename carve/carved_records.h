// The hit records of carving and what is done with them before they are
// listed: sizing by the next hit, clipping to the free space, dropping files
// that lie inside a file of the same type, and the names carved files get.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "carve/carve_extent.h"
#include "carve/file_types.h"
#include "foundation/sector_range.h"

namespace vorsa {

// One hit of a chunk as carving keeps it: a file found by its signature
// (kind below 172) with the outcome of its extent rule, or another hit of the
// scan (a boundary sector: a boot sector, a file record, a directory) that
// only marks where the file before it ends.
struct CarvedRecord {
  TypeId kind = kNoTypeId;
  CarveResult status = CarveResult::kNoRule;
  uint64_t sector = 0;
  uint64_t size = 0;     // bytes; 0 while unknown
  std::string nameText;  // a name from the document's text, or empty

  bool IsFile() const { return kind >= 0 && kind < kFileTypeRowCount; }
  // Only files whose rule did not reject them are listed.
  bool IsListed() const { return IsFile() && status != CarveResult::kNotValid; }
  uint64_t EndSector() const { return sector + (size + 511) / 512; }
};

// Video fragment records of the reassembly lie among the hits without
// ending the file before them.
constexpr bool IsFragmentKind(TypeId kind) { return kind >= 172 && kind <= 220; }

// The free clusters of the volume scanned in the file-system modes, for
// clipping sizes to the free run they start.
struct CarveFreeSpace {
  uint64_t dataStart = 0;          // sector of cluster 0 of the map
  uint32_t sectorsPerCluster = 0;  // 0: not known, no clipping
  SectorRange applies;             // hits outside are not clipped
  bool clusterAligned = false;     // files start at cluster boundaries only
  std::function<bool(uint64_t cluster)> inUse;
};

// Whether a file found at `sector` lies in free space: its cluster is not in
// use (and, when asked, it starts a cluster). Every sector passes while the
// cluster size is unknown.
bool IsFreeSector(const CarveFreeSpace& map, uint64_t sector);

// A file sized by the next hit is at most this long (1800 MiB).
constexpr uint64_t kMaxNextHitSectors = 3686400;

// Gives every file record of `records` (in ascending sector order) whose
// size is 0 the distance to the next record that is not a video fragment
// (kinds 172..220 are passed over), or to `deviceEnd` after the last one, at
// most kMaxNextHitSectors; then, with a map, clips it to the free run it
// starts (ClipToFreeRun).
void SizeByNextHit(std::vector<CarvedRecord>& records, uint64_t deviceEnd, const CarveFreeSpace* freeSpace = nullptr);

// `size` bytes at `sector` cut to the run of free clusters that holds them:
// the clusters from the one at `sector` up to the first in use.
uint64_t ClipToFreeRun(uint64_t sector, uint64_t size, const CarveFreeSpace& map);

// Drops from `records` (ascending) every valid file that lies wholly inside
// an earlier valid file of the same kind (a thumbnail inside its photo), and
// every text run that starts inside an earlier valid file of any kind.
void DropNestedHits(std::vector<CarvedRecord>& records);

// The name of a file carved at `startSector`: "2000.doc", "1_2000.jpg" for
// a sector beyond 32 bits, and with a name text "T_2000.doc" (or
// "T_1_2000.doc", so that two documents of the same text never share a name).
std::string CarvedFileName(uint64_t startSector, TypeId typeId, std::string_view nameText);

}  // namespace vorsa
