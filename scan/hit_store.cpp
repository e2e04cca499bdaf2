/*
 * Keeps hits in an ordered map from chunk number (sector >> 14) to a vector sorted by sector, so a
 * chunk without hits takes no entry. Because chunks do not overlap, walking the map in key order
 * and each vector in turn yields every hit in sector order. Writers replace, merge into or trim a
 * chunk's whole list, and every path that could leave a chunk empty erases it instead, so each
 * held vector has at least one hit.
 */
#include "scan/hit_store.h"

#include <algorithm>

namespace vorsa {
namespace {

// Chunk 3, for example, covers sectors 49152 to 65535.
constexpr unsigned kChunkShift = 14;  // 16384 sectors

uint64_t ChunkOf(uint64_t sector) { return sector >> kChunkShift; }

}  // namespace

void HitStore::StoreChunkHits(uint64_t chunkStart, std::vector<SectorInfo> hits) {
  // Erasing rather than storing an empty list keeps every held vector non-empty, which
  // FirstHitFrom relies on.
  if (hits.empty()) chunks_.erase(ChunkOf(chunkStart));
  else chunks_[ChunkOf(chunkStart)] = std::move(hits);
}

void HitStore::AddChunkHits(uint64_t chunkStart, std::vector<SectorInfo> hits) {
  // Returning here stops operator[] from creating an empty chunk.
  if (hits.empty()) return;
  std::vector<SectorInfo>& held = chunks_[ChunkOf(chunkStart)];
  // The old size is kept as an index because the insert below may invalidate iterators.
  const auto middle = static_cast<ptrdiff_t>(held.size());
  held.insert(held.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
  // Both halves are already ascending, so one merge restores order; being stable, it keeps the
  // held hits first at equal sectors.
  std::inplace_merge(held.begin(), held.begin() + middle, held.end(),
                     [](const SectorInfo& a, const SectorInfo& b) { return a.sector < b.sector; });
}

std::span<const SectorInfo> HitStore::ChunkHits(uint64_t sector) const {
  const auto found = chunks_.find(ChunkOf(sector));
  if (found == chunks_.end()) return {};
  return found->second;
}

std::span<SectorInfo> HitStore::MutableChunkHits(uint64_t sector) {
  const auto found = chunks_.find(ChunkOf(sector));
  if (found == chunks_.end()) return {};
  return found->second;
}

std::optional<SectorInfo> HitStore::FirstHitFrom(uint64_t chunkIndex) const {
  const auto found = chunks_.lower_bound(chunkIndex);
  if (found == chunks_.end()) return std::nullopt;
  // front() is reached only for a held chunk, which is never empty.
  return found->second.front();
}

template <typename Visit>
void HitStore::ForEachIn(const std::optional<SectorRange>& range, Visit&& visit) const {
  // An empty range visits nothing; no range at all visits every hit.
  if (range && range->empty()) return;
  auto chunk = range ? chunks_.lower_bound(ChunkOf(range->first())) : chunks_.begin();
  // The walk stops after the chunk of the range's last sector, and Contains trims the partial
  // first and last chunks; sectors 16000 to 16500 touch chunks 0 and 1.
  for (; chunk != chunks_.end() && (!range || chunk->first <= ChunkOf(range->last())); ++chunk)
    for (const SectorInfo& hit : chunk->second)
      if (!range || range->Contains(hit.sector)) visit(hit);
}

void HitStore::CollectHits(std::vector<SectorInfo>& out, bool sectorKindsOnly,
                           std::optional<SectorRange> range) const {
  ForEachIn(range, [&](const SectorInfo& hit) {
    if (!sectorKindsOnly || hit.IsSectorKind()) out.push_back(hit);
  });
}

void HitStore::CollectHitsInFreeSpace(const SectorRange& range, const std::function<bool(uint64_t sector)>& isFree,
                                      std::vector<SectorInfo>& out) const {
  ForEachIn(range, [&](const SectorInfo& hit) {
    // Kinds at or above kFileTypeRowCount are taken without asking `isFree`.
    if (hit.kind >= kFileTypeRowCount || isFree(hit.sector)) out.push_back(hit);
  });
}

size_t HitStore::DropFileRecords(uint64_t start, uint64_t length) {
  const std::optional<SectorRange> dropped = SectorRange::Of(start, length);
  // When no range can be formed from start and length, or it is empty, nothing is removed.
  if (!dropped || dropped->empty()) return 0;
  size_t count = 0;
  auto chunk = chunks_.lower_bound(ChunkOf(dropped->first()));
  while (chunk != chunks_.end() && chunk->first <= ChunkOf(dropped->last())) {
    std::vector<SectorInfo>& hits = chunk->second;
    const size_t before = hits.size();
    std::erase_if(hits, [&](const SectorInfo& hit) {
      return hit.kind == kKindFileRecord && dropped->Contains(hit.sector);
    });
    count += before - hits.size();
    // A chunk emptied by the removal is erased, and erase gives the next chunk.
    chunk = hits.empty() ? chunks_.erase(chunk) : std::next(chunk);
  }
  return count;
}

bool HitStore::LoadHits(std::vector<SectorInfo> sorted, const ScanTask& word) {
  chunks_.clear();
  for (SectorInfo& hit : sorted) {
    // The stop is checked before each hit; the partly filled store is cleared, not left half
    // loaded.
    if (word.Is(RunState::StopRequested)) {
      chunks_.clear();
      return false;
    }
    chunks_[ChunkOf(hit.sector)].push_back(std::move(hit));
  }
  // A saved scan is read from a file: its order is checked, not trusted.
  for (auto& [index, hits] : chunks_)
    std::stable_sort(hits.begin(), hits.end(), [](const SectorInfo& a, const SectorInfo& b) { return a.sector < b.sector; });
  return true;
}

void HitStore::FreeHits() { chunks_.clear(); }

size_t HitStore::HitCount() const {
  size_t count = 0;
  for (const auto& [index, hits] : chunks_) count += hits.size();
  return count;
}

void HitStore::ForEach(const std::function<void(const SectorInfo& hit)>& visit) const { ForEachIn(std::nullopt, visit); }

void HitStore::VisitHits(uint64_t firstSector, uint64_t sectorCount,
                         const std::function<void(uint64_t sector, uint8_t kind)>& visit) const {
  ForEachIn(SectorRange::Clamped(firstSector, sectorCount), [&](const SectorInfo& hit) { visit(hit.sector, hit.kind); });
}

}  // namespace vorsa
