#include "scan/chunk_ring.h"

#include <algorithm>

#include "foundation/byte_view.h"

namespace vorsa {

// The trailer is the 512 bytes after the chunk's sectors in the same buffer: first sector (8
// bytes, little-endian) at 0, the read flag at 8, sectors read at 12 and unread sectors at 16. All
// other bytes are zero.
void ScanChunk::WriteTrailer(uint64_t firstSector, bool readOk, uint32_t sectorsRead, uint32_t unreadSectors) {
  uint8_t* trailer = bytes() + kChunkDataBytes;
  std::fill(trailer, trailer + kChunkTrailerBytes, 0);
  ByteStore store(trailer, kChunkTrailerBytes);
  store.Le64(0, firstSector);
  store.Le32(8, readOk ? 1 : 0);
  store.Le32(12, sectorsRead);
  store.Le32(16, unreadSectors);
}

uint64_t ScanChunk::FirstSector() const {
  return ByteView(bytes() + kChunkDataBytes, kChunkTrailerBytes).U64(0);
}

bool ScanChunk::ReadOk() const { return ByteView(bytes() + kChunkDataBytes, kChunkTrailerBytes).U32(8) == 1; }

uint32_t ScanChunk::SectorsRead() const { return ByteView(bytes() + kChunkDataBytes, kChunkTrailerBytes).U32(12); }

uint32_t ScanChunk::UnreadSectors() const {
  return ByteView(bytes() + kChunkDataBytes, kChunkTrailerBytes).U32(16);
}

// Charges all eight slots of 0x800200 bytes at once.
ChunkRing::ChunkRing() : charge_(uint64_t{kSlots} * kChunkBytes) {
  for (auto& slot : slots_) slot = platform::IoBuffer(kChunkBytes);
  Reset();
}

ChunkRing::~ChunkRing() = default;

void ChunkRing::Reset() {
  std::lock_guard hold(lock_);
  free_.clear();
  // Pushes 7 down to 0, so slot 0 is on top and handed out first.
  for (uint32_t i = kSlots; i-- > 0;) free_.push_back(i);
  published_.clear();
  filling_.reset();
  writingClosed_.store(false, std::memory_order_release);
}

std::optional<ScanChunk> ChunkRing::FreeSlot(std::chrono::milliseconds wait) {
  std::unique_lock hold(lock_);
  // A slot taken but not pushed yet is handed out again without waiting.
  if (filling_) return ScanChunk{&slots_[*filling_]};
  if (!changed_.wait_for(hold, wait, [&] { return !free_.empty(); })) return std::nullopt;
  filling_ = free_.back();
  free_.pop_back();
  return ScanChunk{&slots_[*filling_]};
}

void ChunkRing::Push() {
  std::lock_guard hold(lock_);
  if (!filling_) return;
  published_.push_back(*filling_);
  filling_.reset();
  changed_.notify_all();
}

void ChunkRing::CloseWriting() {
  std::lock_guard hold(lock_);
  // A slot being filled but not pushed goes back to the free stack.
  if (filling_) free_.push_back(*filling_);
  filling_.reset();
  writingClosed_.store(true, std::memory_order_release);
  changed_.notify_all();
}

// The chunk is left published until Pop. No chunk both after a timeout and once the ring is closed
// and empty; the caller tells them apart with WritingClosed.
std::optional<ScanChunk> ChunkRing::Front(std::chrono::milliseconds wait) {
  std::unique_lock hold(lock_);
  if (!changed_.wait_for(hold, wait, [&] { return !published_.empty() || WritingClosed(); })) return std::nullopt;
  if (published_.empty()) return std::nullopt;
  return ScanChunk{&slots_[published_.front()]};
}

void ChunkRing::Pop() {
  std::lock_guard hold(lock_);
  if (published_.empty()) return;
  free_.push_back(published_.front());
  published_.pop_front();
  changed_.notify_all();
}

uint32_t ChunkRing::Count() const {
  std::lock_guard hold(lock_);
  return static_cast<uint32_t>(published_.size());
}

}  // namespace vorsa
