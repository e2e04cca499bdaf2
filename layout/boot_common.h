// What every boot sector and partition-table sector shares: 512 bytes that
// end in the 55 AA signature.
#pragma once

#include <cstdint>

#include "foundation/byte_view.h"

namespace vorsa {

inline constexpr size_t kBootSectorBytes = 512;
inline constexpr size_t kBootSignatureOffset = 510;

// The sector is whole and ends in 55 AA.
inline bool HasBootSignature(const ByteView& sector) {
  return sector.size() >= kBootSectorBytes && sector.U8(kBootSignatureOffset) == 0x55 &&
         sector.U8(kBootSignatureOffset + 1) == 0xAA;
}

// A logical sector size file systems allow: 512, 1024, 2048 or 4096 bytes.
bool IsLogicalSectorSize(uint64_t bytes);

// The sector count of `bytes` rounded up to whole 512-byte sectors.
constexpr uint64_t SectorsFor(uint64_t bytes) { return bytes / 512 + (bytes % 512 != 0); }

}  // namespace vorsa
