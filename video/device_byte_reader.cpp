/*
 * Reads arbitrary device bytes through eight cached 4 KiB blocks. Read splits a request across
 * blocks, Load fetches or reuses each block, and ReadBe builds big-endian numbers on top of Read.
 */
#include "video/device_byte_reader.h"

#include <algorithm>
#include <cstring>

namespace vorsa {

const DeviceByteReader::Block* DeviceByteReader::Load(uint64_t sector) {
  // Example: sector 21 lies in the block starting at sector 16.
  const uint64_t first = sector - sector % kBlockSectors;
  Block* oldest = &blocks_[0];
  for (Block& block : blocks_) {
    if (block.first == first && !block.bytes.empty()) {
      block.used = ++clock_;
      return &block;
    }
    // Unused slots have used 0, so they are filled before any loaded block is replaced.
    if (block.used < oldest->used) oldest = &block;
  }
  if (!device_.IsOpen()) return nullptr;
  const uint64_t start = std::max(first, range_.first());
  const uint64_t end = std::min(first + kBlockSectors, range_.end());
  if (start >= end) return nullptr;
  // Sectors of the block outside the range stay zero, and Read's bounds check keeps them from
  // being returned.
  oldest->bytes.assign(kBlockSectors * kSectorSize, 0);
  const auto count = static_cast<uint32_t>(end - start);
  const ReadResult read = ReadSectors(device_, oldest->bytes.data() + (start - first) * kSectorSize, start, count);
  if (!read.whole) {
    // A partly read block is dropped rather than cached.
    oldest->first = UINT64_MAX;
    oldest->bytes.clear();
    return nullptr;
  }
  oldest->first = first;
  oldest->used = ++clock_;
  return oldest;
}

bool DeviceByteReader::Read(uint64_t position, std::span<uint8_t> out) {
  if (out.empty()) return true;
  // The span must lie within the range's bytes. The subtraction in the last test is reached only
  // when position is not past the end.
  if (position / kSectorSize < range_.first() || position > range_.end() * kSectorSize ||
      out.size() > range_.end() * kSectorSize - position)
    return false;
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = position + done;
    const Block* block = Load(at / kSectorSize);
    if (!block) return false;
    const uint64_t inBlock = at - block->first * kSectorSize;
    const size_t take = std::min<size_t>(out.size() - done, block->bytes.size() - static_cast<size_t>(inBlock));
    std::memcpy(out.data() + done, block->bytes.data() + inBlock, take);
    done += take;
  }
  return true;
}

bool DeviceByteReader::ReadBe(uint64_t position, size_t width, uint64_t* value) {
  if (width == 0 || width > 8) return false;
  std::array<uint8_t, 8> bytes{};
  if (!Read(position, std::span<uint8_t>(bytes.data(), width))) return false;
  uint64_t v = 0;
  // Example: width 3 over bytes 01 02 03 gives 0x010203.
  for (size_t i = 0; i < width; ++i) v = v << 8 | bytes[i];
  *value = v;
  return true;
}

}  // namespace vorsa
