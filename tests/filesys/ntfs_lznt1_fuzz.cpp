// LZNT1 decompression of a compression unit's stored bytes, into a unit of
// one chunk and into one of sixteen 4 KiB clusters: a crash, a sanitizer
// report or a write past the unit fails.
#include <cstdint>
#include <vector>

#include "filesys/ntfs/ntfs_lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  const ByteView stored(data, size);
  for (const size_t unitBytes : {vorsa::kLznt1ChunkBytes, 16 * vorsa::kLznt1ChunkBytes}) {
    // Exactly sized, so that a write past the unit is caught.
    std::vector<uint8_t> unit(unitBytes);
    DecompressLznt1(stored, unit, 0);
  }
  return 0;
}
