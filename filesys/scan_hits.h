// What a deep scan found, for parsers that match deleted entries against it.
//
// The FAT32 high-word restore looks for the clusters at which the scan found
// the start of a file of a deleted entry's type. The scan's hit store answers
// through this interface, so the parsers below the scan never see the store.
#pragma once

#include <cstdint>
#include <functional>

namespace vorsa {

class ScanHitIndex {
 public:
  virtual ~ScanHitIndex() = default;
  // Calls `visit` for every hit whose sector lies in [firstSector,
  // firstSector + sectorCount), with its sector and kind (a TypeId: file
  // types 36..171, sector kinds 221..236).
  virtual void VisitHits(uint64_t firstSector, uint64_t sectorCount,
                         const std::function<void(uint64_t sector, uint8_t kind)>& visit) const = 0;
};

}  // namespace vorsa
