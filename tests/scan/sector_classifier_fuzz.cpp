// The sector classifier and the hits made from what it recognises, on
// arbitrary bytes: every 512-byte piece is classified at the sector number
// the first byte picks, and a recognised one becomes a hit (its payload
// decoded from the piece and what follows it) and a summary.
#include <cstddef>
#include <cstdint>
#include <span>

#include "scan/sector_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size == 0) return 0;
  const uint64_t number = data[0] % 4;  // sectors 0 and 1 have kinds of their own
  const std::span<const uint8_t> rest(data + 1, size - 1);
  for (size_t offset = 0; offset < rest.size(); offset += 512) {
    const std::span<const uint8_t> piece = rest.subspan(offset);
    const auto kind = ClassifySector(piece, number + offset / 512);
    if (!kind) continue;
    if (const auto hit = MakeSectorHit(*kind, number + offset / 512, piece, nullptr)) HitSummary(*hit);
  }
  return 0;
}
