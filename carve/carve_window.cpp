/*
 * Keeps parked carve candidates in order of the first sector they need, and copies consecutive
 * scan chunks into one buffer so that reads can cross chunk boundaries. Add appends a chunk that
 * follows the last one after dropping stale chunks, or otherwise restarts the window on it. Buffer
 * exposes only the sectors held.
 */
#include "carve/carve_window.h"

#include <algorithm>
#include <cstring>

namespace vorsa {
namespace {

constexpr uint16_t kWindowTag = 401;

}  // namespace

bool PendingCarveList::Add(const CarveHit& hit) {
  // The range is inclusive. First 0 with last 0x1BFFF is exactly kMaxPendingSectors sectors and
  // passes; last 0x1C000 does not.
  if (hit.pendingLastSector < hit.pendingFirstSector ||
      hit.pendingLastSector - hit.pendingFirstSector >= kMaxPendingSectors)
    return false;
  // A tie goes after the existing entries, so entries keep their arrival order.
  const auto at = std::upper_bound(entries_.begin(), entries_.end(), hit.pendingFirstSector,
                                   [](uint64_t first, const CarveHit& entry) { return first < entry.pendingFirstSector; });
  entries_.insert(at, hit);
  return true;
}

void CarveWindow::Restart(std::span<const uint8_t> chunk, uint64_t firstSector, bool endsDevice) {
  // Charged to the scan whose handler carves; a heap that cannot give it
  // fails that scan's job.
  if (bytes_.empty()) bytes_ = TrackedBytes(kChunks * kChunkSectors * 512, kWindowTag);
  std::memcpy(bytes_.data(), chunk.data(), std::min(chunk.size(), bytes_.size() / kChunks));
  first_ = firstSector;
  count_ = 1;
  sectors_ = std::min<uint64_t>(chunk.size() / 512, kChunkSectors);
  endsDevice_ = endsDevice;
}

void CarveWindow::DropFront(uint32_t chunks) {
  const size_t chunkBytes = kChunkSectors * 512;
  // The slots overlap, hence memmove.
  std::memmove(bytes_.data(), bytes_.data() + chunks * chunkBytes, (count_ - chunks) * chunkBytes);
  first_ += chunks * kChunkSectors;
  sectors_ -= chunks * kChunkSectors;
  count_ -= chunks;
}

void CarveWindow::Add(std::span<const uint8_t> chunk, uint64_t firstSector, uint64_t keepFrom, bool endsDevice) {
  const uint64_t sectors = std::min<uint64_t>(chunk.size() / 512, kChunkSectors);
  // Only whole chunks that follow each other make one contiguous buffer.
  const bool follows = count_ > 0 && firstSector == endSector() && sectors_ == uint64_t{count_} * kChunkSectors;
  if (!follows) return Restart(chunk, firstSector, endsDevice);
  uint32_t stale = 0;
  while (stale < count_ && first_ + (stale + 1) * kChunkSectors <= keepFrom) ++stale;
  // Chunk k ends at first_ + (k+1)*16384. With first_ 0, three chunks and keepFrom 20000, only
  // chunk 0 is stale; when every chunk is stale, the window starts over.
  if (stale == count_) return Restart(chunk, firstSector, endsDevice);
  if (count_ - stale == kChunks) ++stale;  // full: the oldest chunk leaves
  if (stale > 0) DropFront(stale);
  // After any drop, slot count_ is the first free one; a trailing partial sector is not copied.
  std::memcpy(bytes_.data() + count_ * kChunkSectors * 512, chunk.data(), sectors * 512);
  ++count_;
  sectors_ += sectors;
  endsDevice_ = endsDevice;
}

void CarveWindow::Release() {
  bytes_ = TrackedBytes();
  first_ = 0;
  count_ = 0;
  sectors_ = 0;
  endsDevice_ = false;
}

CarveBuffer CarveWindow::Buffer() const {
  return CarveBuffer{ByteView(bytes_.data(), static_cast<size_t>(sectors_ * 512)), first_, endsDevice_};
}

}  // namespace vorsa
