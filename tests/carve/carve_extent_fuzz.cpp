// Any bytes are a candidate of every type with an extent rule: each rule must
// end (no endless walk), read nothing outside the bytes it is given, and
// answer with one of its four results; a walk handed the same bytes sector by
// sector, as chunks and the window give them, must end too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "carve/carve_extent.h"

namespace {

using namespace vorsa;

constexpr uint64_t kStart = 1000;

CarveResult StubCompoundFile(ByteView span, uint64_t* size, TypeId* typeId) {
  if (span.size() < 1024) return CarveResult::kNeedData;
  *size = span.U16(0) + 1;
  *typeId = span.U8(2) & 1 ? 87 : 36;
  return span.U8(3) & 1 ? CarveResult::kNotValid : CarveResult::kSizeKnown;
}
std::string StubName(ByteView span, TypeId) { return span.size() > 2 ? "name" : ""; }

void Check(const CarveHit& hit, CarveResult result) {
  if (result != hit.status) std::abort();
  switch (result) {
    case CarveResult::kSizeKnown:
      if (hit.size == 0) std::abort();
      break;
    case CarveResult::kNeedData:
      if (hit.pendingLastSector < hit.pendingFirstSector) std::abort();
      break;
    case CarveResult::kNoRule:
    case CarveResult::kNotValid:
      if (hit.size != 0) std::abort();
      break;
    default: std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Whole sectors, exactly sized, so that an over-read shows.
  const std::vector<uint8_t> bytes(data, data + size / 512 * 512);
  if (bytes.empty()) return 0;
  DocumentReaders readers;
  readers.compoundFile = StubCompoundFile;
  readers.nameText = StubName;
  const uint64_t sectors = bytes.size() / 512;
  for (TypeId type = 0; type < 256; ++type) {
    if (!HasCarveRule(type)) continue;
    for (const bool endsDevice : {false, true}) {
      CarveHit hit = CarveHit::Start(type, kStart);
      Check(hit, CarveExtent(hit, CarveBuffer{ByteView(bytes.data(), bytes.size()), kStart, endsDevice}, readers));
    }
    // Sector by sector, each time the sectors the walk asked for.
    CarveHit hit = CarveHit::Start(type, kStart);
    CarveResult result = CarveExtent(hit, CarveBuffer{ByteView(bytes.data(), 512), kStart, sectors == 1}, readers);
    for (int attempt = 0; attempt < 64 && result == CarveResult::kNeedData; ++attempt) {
      Check(hit, result);
      if (hit.pendingFirstSector < kStart || hit.pendingLastSector >= kStart + sectors) break;
      const size_t at = static_cast<size_t>(hit.pendingFirstSector - kStart) * 512;
      const std::vector<uint8_t> piece(bytes.begin() + static_cast<ptrdiff_t>(at),
                                       bytes.begin() + static_cast<ptrdiff_t>((hit.pendingLastSector - kStart + 1) * 512));
      const bool last = hit.pendingLastSector + 1 == kStart + sectors;
      result = CarveExtent(hit, CarveBuffer{ByteView(piece.data(), piece.size()), hit.pendingFirstSector, last}, readers);
    }
    Check(hit, result);
  }
  return 0;
}
