#include "carve/carve_extent.h"

#include <algorithm>
#include <array>

#include "carve/carve_rules.h"

namespace vorsa {
namespace {

constexpr uint64_t kSector = 512;
// Offsets stay far below where adding a read length could wrap.
constexpr uint64_t kMaxReadOffset = uint64_t{1} << 60;

using CarveRule = CarveResult (*)(CarveWalk&);

struct RuleRow {
  TypeId typeId;
  CarveRule rule;
};

// One row per type with a rule; the family functions live in carve_*.cpp.
// clang-format off
constexpr RuleRow kRules[] = {
    {36, CarveCompoundFile},     // OLE2, through the document readers
    {37, CarveOoxml},
    {39, CarveChm},
    {40, CarvePdf},
    {41, CarveHlp},
    {44, CarvePng},
    {45, CarveGif},
    {46, CarveJpeg},
    {48, CarveBmp},
    {49, CarveTiff},             // TIFF and the RAW formats built on it
    {53, CarveWav},
    {54, CarveMp3},
    {60, Carve7z},
    {61, CarveZip},
    {62, CarveRar},
    {64, CarveFlv},
    {66, CarveRealMedia},
    {67, CarveQuickTime}, {68, CarveQuickTime}, {69, CarveQuickTime}, {71, CarveQuickTime}, {72, CarveQuickTime},
    {202, CarveQuickTime},       // a video's media data found on its own
    {73, CarveAvi},
    {79, CarveText},             // HTML and XML pages
    {82, CarveMpegProgram},
    {86, CarveMkv},
    {88, CarveTransportStream},  // 192-byte packets
    {108, CarveAsf},
    {143, CarveTransportStream}, // 188-byte packets
    {147, CarveText},            // plain text by its shape: CSV, logs, source code
    {148, CarveText},
    {150, CarveWebp},
    {151, CarveGzip},
    {161, CarveText},
    {163, CarveText},
    {165, CarveText}, {166, CarveText}, {167, CarveText}, {168, CarveText}, {169, CarveText},
    {170, CarveText}, {171, CarveText},
    {164, CarveRtf},
};
// clang-format on

constexpr size_t kRuleSlots = 256;

constexpr std::array<CarveRule, kRuleSlots> MakeRuleTable() {
  std::array<CarveRule, kRuleSlots> table{};
  for (const RuleRow& row : kRules) table[static_cast<size_t>(row.typeId)] = row.rule;
  return table;
}

constexpr bool RowsFitAndDiffer() {
  for (size_t i = 0; i < std::size(kRules); ++i) {
    if (kRules[i].typeId < 0 || kRules[i].typeId >= static_cast<TypeId>(kRuleSlots)) return false;
    for (size_t j = 0; j < i; ++j)
      if (kRules[j].typeId == kRules[i].typeId) return false;
  }
  return true;
}
static_assert(RowsFitAndDiffer(), "one rule per type, every type below 256");

constexpr std::array<CarveRule, kRuleSlots> kRuleTable = MakeRuleTable();

CarveRule RuleOf(TypeId typeId) {
  return typeId >= 0 && typeId < static_cast<TypeId>(kRuleSlots) ? kRuleTable[static_cast<size_t>(typeId)] : nullptr;
}

// Bytes of the buffer from the candidate's first byte on; 0 when the
// candidate starts before the buffer or after it.
uint64_t BytesFromStart(const CarveHit& hit, const CarveBuffer& buffer) {
  if (hit.startSector < buffer.firstSector) return 0;
  const uint64_t skip = hit.startSector - buffer.firstSector;
  if (skip >= buffer.SectorCount()) return 0;
  return buffer.bytes.size() - skip * kSector;
}

}  // namespace

CarveBytes ReadCarveBytes(CarveHit& hit, const CarveBuffer& buffer) {
  CarveBytes read;
  if (hit.readLength == 0 || hit.readLength > kMaxCarveRead || hit.readOffset > kMaxReadOffset) return read;
  const uint64_t first = hit.startSector + hit.readOffset / kSector;
  const uint64_t last = hit.startSector + (hit.readOffset + hit.readLength + kSector - 1) / kSector - 1;
  const uint64_t sectors = buffer.SectorCount();
  if (sectors > 0) {
    const uint64_t bufferLast = buffer.firstSector + sectors - 1;
    if (last < buffer.firstSector || first > bufferLast + kMaxCarveReach) return read;
    if (first >= buffer.firstSector && last <= bufferLast) {
      const size_t at = static_cast<size_t>((first - buffer.firstSector) * kSector + hit.readOffset % kSector);
      read.outcome = CarveRead::kRead;
      read.bytes = buffer.bytes.Sub(at, hit.readLength);
      return read;
    }
    read.outcome = first >= buffer.firstSector && buffer.endsDevice ? CarveRead::kPastDevice : CarveRead::kOutside;
  } else {
    read.outcome = CarveRead::kOutside;
  }
  hit.pendingFirstSector = first;
  hit.pendingLastSector = last;
  return read;
}

bool CarveWalk::Finish(const CarveBytes& read, ByteView* bytes) {
  outcome_ = read.outcome;
  *bytes = read.bytes;
  return read.outcome == CarveRead::kRead;
}

bool CarveWalk::Read(uint32_t length, ByteView* bytes) {
  hit.readLength = length;
  return Finish(ReadCarveBytes(hit, buffer), bytes);
}

bool CarveWalk::ReadUpTo(uint32_t least, uint32_t most, ByteView* bytes) {
  if (!Read(least, bytes)) return false;
  const size_t at = static_cast<size_t>(bytes->data() - buffer.bytes.data());
  const size_t length = std::min<size_t>(most, buffer.bytes.size() - at);
  *bytes = buffer.bytes.Sub(at, std::max<size_t>(length, least));
  return true;
}

bool CarveWalk::ReadFromStart(ByteView* bytes) {
  const uint64_t here = BytesFromStart(hit, buffer);
  if (hit.readLength == 0) hit.readLength = static_cast<uint32_t>(std::clamp<uint64_t>(here, kSector, kMaxCarveRead));
  // Nothing lies beyond the device: what it holds of the file is all there is.
  if (buffer.endsDevice && here > 0 && hit.readLength > here) hit.readLength = static_cast<uint32_t>(here);
  hit.readOffset = 0;
  return Finish(ReadCarveBytes(hit, buffer), bytes);
}

bool CarveWalk::GrowFromStart(uint32_t more) {
  if (buffer.endsDevice && hit.readLength >= BytesFromStart(hit, buffer)) {
    outcome_ = CarveRead::kPastDevice;
    return false;
  }
  if (hit.readLength > kMaxCarveRead - std::min(more, kMaxCarveRead)) {
    outcome_ = CarveRead::kFailed;
    return false;
  }
  hit.readLength += more;
  return true;
}

bool CarveWalk::Step(uint64_t amount) {
  if (amount > kMaxReadOffset - std::min(hit.readOffset, kMaxReadOffset)) return false;
  hit.readOffset += amount;
  return true;
}

ByteView CarveWalk::FileInBuffer(uint64_t limit) const {
  const uint64_t here = BytesFromStart(hit, buffer);
  if (here == 0) return {};
  return buffer.bytes.Sub(static_cast<size_t>(buffer.bytes.size() - here), static_cast<size_t>(std::min(here, limit)));
}

bool HasCarveRule(TypeId typeId) { return RuleOf(typeId) != nullptr; }

CarveResult CarveExtent(CarveHit& hit, const CarveBuffer& buffer, const DocumentReaders& documents) {
  const CarveRule rule = RuleOf(hit.typeId);
  CarveWalk walk(hit, buffer, documents);
  hit.status = rule ? rule(walk) : CarveResult::kNoRule;
  // No file of any type is empty.
  if (hit.status == CarveResult::kSizeKnown && hit.size == 0) hit.status = CarveResult::kNotValid;
  // A size is only kept with the result that vouches for it.
  if (hit.status == CarveResult::kNoRule || hit.status == CarveResult::kNotValid) hit.size = 0;
  return hit.status;
}

}  // namespace vorsa
