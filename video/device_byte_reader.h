// Small reads at any byte of a device, for the checks the reassembly makes
// after the scan: a sample's first bytes, an atom header, a few sectors
// around a fragment's end. Reads go through the sector reader in aligned
// blocks, and the last few blocks are kept, so that walking the NAL units of
// neighbouring samples reads each block once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/sector_range.h"

namespace vorsa {

class DeviceByteReader {
 public:
  static constexpr uint32_t kBlockSectors = 8;  // 4 KiB

  DeviceByteReader(DeviceHandle device, SectorRange range) : device_(std::move(device)), range_(range) {}

  // Copies `out.size()` bytes from device byte `position`; false when any
  // of them lies outside the device's range or cannot be read.
  bool Read(uint64_t position, std::span<uint8_t> out);
  // The big-endian value of `width` (1 to 8) bytes at `position`.
  bool ReadBe(uint64_t position, size_t width, uint64_t* value);

  const SectorRange& range() const { return range_; }

 private:
  struct Block {
    uint64_t first = UINT64_MAX;  // sector
    std::vector<uint8_t> bytes;
    uint64_t used = 0;
  };
  const Block* Load(uint64_t sector);

  DeviceHandle device_;
  SectorRange range_;
  std::array<Block, 8> blocks_;
  uint64_t clock_ = 0;
};

}  // namespace vorsa
