// The hits of one deep scan, kept per 16384-sector chunk in sector order.
//
// Only chunks that hold hits take memory, whatever the device's size. The
// store is filled on the scan's handler thread and read by whoever holds it
// once the scan has ended (post-processing, saving, listing); it takes no
// lock, so one thread at a time uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "filesys/scan_hits.h"
#include "foundation/records.h"
#include "foundation/sector_range.h"
#include "scan/sector_info.h"

namespace vorsa {

class HitStore final : public ScanHitIndex {
 public:
  // Replaces the hits of the chunk starting at `chunkStart` with `hits`
  // (ascending, all inside the chunk); an empty list leaves the chunk
  // without hits.
  void StoreChunkHits(uint64_t chunkStart, std::vector<SectorInfo> hits);
  // Adds `hits` (ascending, all inside the chunk starting at `chunkStart`)
  // to what the chunk holds, keeping sector order; at one sector the hits
  // held come first. For a second processor of the same chunks.
  void AddChunkHits(uint64_t chunkStart, std::vector<SectorInfo> hits);
  // The hits of the chunk holding `sector`, ascending.
  std::span<const SectorInfo> ChunkHits(uint64_t sector) const;
  // The same for a step that fills in what the classifier could not
  // (carving's sizes); the hits' sectors and order must stay as they are.
  std::span<SectorInfo> MutableChunkHits(uint64_t sector);
  // The first hit of the first chunk at or after chunk number `chunkIndex`
  // (sector >> 14).
  std::optional<SectorInfo> FirstHitFrom(uint64_t chunkIndex) const;
  // Appends every hit in sector order: with `sectorKindsOnly` only those of
  // the sector kinds (221 and above), with `range` only those inside it.
  void CollectHits(std::vector<SectorInfo>& out, bool sectorKindsOnly,
                   std::optional<SectorRange> range = std::nullopt) const;
  // Appends the hits inside `range` that are not signature hits of file
  // types, or whose sector `isFree` says lies in free space.
  void CollectHitsInFreeSpace(const SectorRange& range, const std::function<bool(uint64_t sector)>& isFree,
                              std::vector<SectorInfo>& out) const;
  // Removes the file-record hits inside [start, start + length): records
  // of an MFT that has become known. Returns how many went.
  size_t DropFileRecords(uint64_t start, uint64_t length);
  // Distributes `sorted` (ascending by sector) into the chunks, replacing
  // what was there. False, with the store emptied, when `word` asks for a
  // stop midway.
  bool LoadHits(std::vector<SectorInfo> sorted, const ScanTask& word);
  void FreeHits();

  size_t HitCount() const;
  // Calls `visit` for every hit, in sector order.
  void ForEach(const std::function<void(const SectorInfo& hit)>& visit) const;

  // ScanHitIndex: every hit with its kind, for the parsers after a scan.
  void VisitHits(uint64_t firstSector, uint64_t sectorCount,
                 const std::function<void(uint64_t sector, uint8_t kind)>& visit) const override;

 private:
  // Calls `visit` for every hit inside `range` (every hit without one), in order.
  template <typename Visit>
  void ForEachIn(const std::optional<SectorRange>& range, Visit&& visit) const;

  std::map<uint64_t, std::vector<SectorInfo>> chunks_;  // by chunk number
};

}  // namespace vorsa
