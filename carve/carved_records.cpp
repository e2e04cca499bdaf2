/*
 * Post-processes carved records held in ascending sector order. It tests and clips them against a
 * cluster map given as an inUse callback, sizes unsized files by the gap to the next non-fragment
 * record, drops hits that lie inside earlier files, and builds carved file names. When a map is
 * passed, SizeByNextHit calls ClipToFreeRun for each size it sets.
 */
#include "carve/carved_records.h"

#include <algorithm>
#include <cstdio>

#include "carve/text_runs.h"

namespace vorsa {
bool IsFreeSector(const CarveFreeSpace& map, uint64_t sector) {
  if (map.sectorsPerCluster == 0 || !map.inUse) return true;
  if (sector < map.dataStart) return false;
  const uint64_t offset = sector - map.dataStart;
  if (map.clusterAligned && offset % map.sectorsPerCluster != 0) return false;
  return !map.inUse(offset / map.sectorsPerCluster);
}

uint64_t ClipToFreeRun(uint64_t sector, uint64_t size, const CarveFreeSpace& map) {
  if (map.sectorsPerCluster == 0 || !map.inUse || !map.applies.Contains(sector) || sector < map.dataStart)
    return size;
  const uint64_t clusterBytes = uint64_t{map.sectorsPerCluster} * 512;
  const uint64_t offset = sector - map.dataStart;
  const uint64_t first = offset / map.sectorsPerCluster;
  // Counts the clusters covering size, plus one when the sector starts mid-cluster: with 8 sectors
  // per cluster, offset 12 and 5000 bytes, it walks 2 + 1 = 3 clusters from cluster 1.
  const uint64_t clusters = (size + clusterBytes - 1) / clusterBytes + (offset % map.sectorsPerCluster != 0 ? 1 : 0);
  uint64_t walked = 0;
  while (walked < clusters && !map.inUse(first + walked)) ++walked;
  const uint64_t run = walked * clusterBytes;
  // The run counts from the start of its cluster. A first cluster in use (run 0), or a run at
  // least size long, leaves size unchanged.
  return run > 0 && run < size ? run : size;
}

void SizeByNextHit(std::vector<CarvedRecord>& records, uint64_t deviceEnd, const CarveFreeSpace* freeSpace) {
  size_t boundary = 0;  // the next record that is not a fragment, found once per run
  for (size_t i = 0; i < records.size(); ++i) {
    CarvedRecord& record = records[i];
    if (record.size != 0 || !record.IsFile()) continue;
    // Records ascend, so boundary never moves back and the fragment scan stays linear over the
    // whole loop.
    boundary = std::max(boundary, i + 1);
    while (boundary < records.size() && IsFragmentKind(records[boundary].kind)) ++boundary;
    const uint64_t end = boundary < records.size() ? records[boundary].sector : deviceEnd;
    if (end <= record.sector) continue;
    // A record at 1000 with the next at 1200 gets 200 sectors, 102400 bytes.
    record.size = std::min(end - record.sector, kMaxNextHitSectors) * 512;
    if (freeSpace) record.size = ClipToFreeRun(record.sector, record.size, *freeSpace);
  }
}

void DropNestedHits(std::vector<CarvedRecord>& records) {
  std::vector<bool> nested(records.size(), false);
  for (size_t i = 0; i < records.size(); ++i) {
    const CarvedRecord& outer = records[i];
    if (nested[i] || outer.status != CarveResult::kSizeKnown || !outer.IsFile()) continue;
    const uint64_t end = outer.EndSector();
    // Ascending order lets the scan stop at the first record that starts at or past the outer end.
    for (size_t j = i + 1; j < records.size() && records[j].sector < end; ++j) {
      const CarvedRecord& inner = records[j];
      // Text is found in any file that holds some (a PDF's objects, a
      // document's stored XML): a run inside a file is part of it.
      if (inner.IsFile() && IsTextRunType(inner.kind) && inner.sector > outer.sector) {
        nested[j] = true;
        continue;
      }
      if (inner.status == CarveResult::kSizeKnown && inner.kind == outer.kind && inner.EndSector() <= end)
        nested[j] = true;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (nested[i]) continue;
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.resize(kept);
}

std::string CarvedFileName(uint64_t startSector, TypeId typeId, std::string_view nameText) {
  // Sector 0x100002000 splits into high 1 and low 2000, giving "1_2000.".
  const auto low = static_cast<unsigned>(startSector & 0xFFFFFFFF);
  const auto high = static_cast<unsigned>(startSector >> 32);
  char number[32];
  if (high != 0) std::snprintf(number, sizeof number, "%x_%x.", high, low);
  else std::snprintf(number, sizeof number, "%x.", low);
  std::string name(nameText);
  if (!name.empty()) name += '_';
  return name + number + TypeName(typeId);
}

}  // namespace vorsa
