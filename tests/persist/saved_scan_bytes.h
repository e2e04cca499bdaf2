// Saved scans' bytes for tests: a little-endian builder to spell out the
// layout field by field, hits of every payload kind, and a comparison of
// hits that looks into their payloads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/utf16.h"
#include "scan/sector_info.h"

namespace vorsa::test {

// Builds a byte buffer by appending fields in the order of the calls; every appender returns the
// builder, so a layout can be written as one chain and taken out through bytes().
class LeBytes {
 public:
  LeBytes& U8(uint64_t v) { return Le(v, 1); }
  LeBytes& U16(uint64_t v) { return Le(v, 2); }
  LeBytes& U32(uint64_t v) { return Le(v, 4); }
  LeBytes& U64(uint64_t v) { return Le(v, 8); }
  // Appends the characters as they are, with no terminator and no length in front.
  LeBytes& Text(std::string_view ascii) {
    bytes_.insert(bytes_.end(), ascii.begin(), ascii.end());
    return *this;
  }
  LeBytes& Utf16(std::string_view text) {
    AppendUtf16Le(bytes_, text);
    return *this;
  }
  LeBytes& Raw(const std::vector<uint8_t>& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  LeBytes& Fill(size_t count, uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Writes the lowest byte first and drops whatever lies above the width: U16(0x12345) appends
  // 0x45 and then 0x23.
  LeBytes& Le(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// The base of every other hit: kind, sector, status and size are set, and there is no payload.
inline SectorInfo Hit(uint8_t kind, uint64_t sector, uint8_t status = 0, uint64_t size = 0) {
  SectorInfo hit;
  hit.kind = kind;
  hit.status = status;
  hit.sector = sector;
  hit.size = size;
  return hit;
}

// Wraps the name as a shared, immutable NameText payload.
inline SectorInfo NamedHit(uint8_t kind, uint64_t sector, uint8_t status, uint64_t size, std::string name) {
  SectorInfo hit = Hit(kind, sector, status, size);
  hit.detail = std::make_shared<const NameText>(NameText{std::move(name)});
  return hit;
}

// Fills a whole sector copy with one byte, then puts 0x55 0xAA at bytes 510 and 511, the usual
// boot-sector signature, so the copy's end differs from a plain fill.
inline SectorInfo BootHit(uint8_t kind, uint64_t sector, uint8_t fill) {
  SectorInfo hit = Hit(kind, sector);
  auto copy = std::make_shared<BootSector>();
  copy->fill(fill);
  (*copy)[510] = 0x55;
  (*copy)[511] = 0xAA;
  hit.detail = std::shared_ptr<const BootSector>(std::move(copy));
  return hit;
}

// Only the sector, record number, name and run list vary. The parent, sizes, flags and record
// length are fixed, so every field has a known value to compare after a round trip.
inline SectorInfo RecordHit(uint64_t sector, uint32_t number, std::string name, std::vector<uint8_t> runList) {
  SectorInfo hit = Hit(kKindFileRecord, sector);
  RecordDigest digest;
  digest.parentId = 5;
  digest.recordNumber = number;
  digest.name = std::move(name);
  digest.runList = std::move(runList);
  digest.size = 70000;
  digest.allocatedSize = 73728;
  digest.digestFlags = kDigestInUse;
  digest.recordBytes = 1024;
  hit.detail = std::make_shared<const RecordDigest>(std::move(digest));
  return hit;
}

// Status 4, and the atom's position is worked out from the sector: sector 10 with into 100 gives
// byte 5220.
inline SectorInfo MoovHit(uint64_t sector, uint32_t into, std::vector<uint64_t> offsets) {
  SectorInfo hit = Hit(kVideoMoov, sector, 4);
  MoovInfo moov;
  moov.moovPosition = sector * 512 + into;
  moov.moovSize = 0x2345;
  moov.creationTime = 0x5A6B7C8D;
  moov.durationSeconds = 754;
  moov.sampleOffsets = std::move(offsets);
  hit.detail = std::make_shared<const MoovInfo>(std::move(moov));
  return hit;
}

inline SectorInfo SampleHit(uint8_t kind, uint64_t sector, std::vector<uint32_t> offsets) {
  SectorInfo hit = Hit(kind, sector, 4);
  hit.detail = std::make_shared<const SampleStarts>(SampleStarts{std::move(offsets)});
  return hit;
}

// A run of streams 0x0000 (counters 3 to 9) and 0x1011 (0 to 15), and one
// the saved record has no place for.
inline SectorInfo RunHit(uint8_t kind, uint64_t sector) {
  // Status 5; a head run gets state 1 and every other kind gets state 2.
  SectorInfo hit = Hit(kind, sector, 5);
  MtsRun run;
  run.runState = kind == kVideoMtsHead ? 1 : 2;
  run.runStartSector = sector;
  run.firstPacketOffset = 128;
  run.runBytes = 0x123456;
  // 0x123456 is 1193046 bytes, which is 2330 whole sectors and 86 bytes more, so the run ends 2331
  // sectors past its start.
  run.runEndSector = sector + 0x123456 / 512 + 1;
  run.lastBlockBytes = 0x2345;
  run.packetSize = 192;
  run.streams = {{0x0000, 3, 9, 20}, {0x1011, 0, 15, 3000}};
  hit.detail = std::make_shared<const MtsRun>(std::move(run));
  return hit;
}

// Each video payload is compared only when both hits carry it; a payload on one side only is left
// to the kind check in ExpectSameHit.
inline void ExpectSameVideoRecord(const SectorInfo& a, const SectorInfo& b) {
  if (a.moov() && b.moov()) {
    EXPECT_EQ(a.moov()->moovPosition, b.moov()->moovPosition);
    EXPECT_EQ(a.moov()->moovSize, b.moov()->moovSize);
    EXPECT_EQ(a.moov()->creationTime, b.moov()->creationTime);
    EXPECT_EQ(a.moov()->durationSeconds, b.moov()->durationSeconds);
    EXPECT_EQ(a.moov()->sampleOffsets, b.moov()->sampleOffsets);
  }
  if (a.mdat() && b.mdat()) {
    EXPECT_EQ(a.mdat()->mdatPosition, b.mdat()->mdatPosition);
    EXPECT_EQ(a.mdat()->mdatSize, b.mdat()->mdatSize);
  }
  if (a.sampleStarts() && b.sampleStarts()) {
    EXPECT_EQ(a.sampleStarts()->offsets, b.sampleStarts()->offsets);
  }
  if (a.mtsRun() && b.mtsRun()) {
    const MtsRun& x = *a.mtsRun();
    const MtsRun& y = *b.mtsRun();
    EXPECT_EQ(x.runState, y.runState);
    EXPECT_EQ(x.runStartSector, y.runStartSector);
    EXPECT_EQ(x.firstPacketOffset, y.firstPacketOffset);
    EXPECT_EQ(x.runBytes, y.runBytes);
    EXPECT_EQ(x.runEndSector, y.runEndSector);
    EXPECT_EQ(x.lastBlockBytes, y.lastBlockBytes);
    // Counters are compared slot by slot through SavedCounter for each saved pid, not as the
    // streams list, so streams outside those slots play no part.
    for (size_t slot = 0; slot < MtsRun::kSavedPids.size(); ++slot) {
      EXPECT_EQ(x.SavedCounter(slot, false), y.SavedCounter(slot, false)) << slot;
      EXPECT_EQ(x.SavedCounter(slot, true), y.SavedCounter(slot, true)) << slot;
    }
  }
}

// Checks the plain fields, then that both payloads are of one kind by the variant index, and then
// the fields of whichever payload both hits carry, ending with the video payloads.
inline void ExpectSameHit(const SectorInfo& a, const SectorInfo& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.sector, b.sector);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.detail.index(), b.detail.index()) << "payload kind of the hit at " << a.sector;
  // The name text is compared for every hit, whatever its payload.
  EXPECT_EQ(a.nameText(), b.nameText());
  if (a.boot() && b.boot()) {
    EXPECT_EQ(*a.boot(), *b.boot());
  }
  if (a.digest() && b.digest()) {
    EXPECT_EQ(a.digest()->parentId, b.digest()->parentId);
    EXPECT_EQ(a.digest()->recordNumber, b.digest()->recordNumber);
    EXPECT_EQ(a.digest()->name, b.digest()->name);
    EXPECT_EQ(a.digest()->runList, b.digest()->runList);
    EXPECT_EQ(a.digest()->size, b.digest()->size);
    EXPECT_EQ(a.digest()->allocatedSize, b.digest()->allocatedSize);
    EXPECT_EQ(a.digest()->digestFlags, b.digest()->digestFlags);
    EXPECT_EQ(a.digest()->recordBytes, b.digest()->recordBytes);
  }
  if (a.indexOwner() && b.indexOwner()) {
    EXPECT_EQ(a.indexOwner()->record, b.indexOwner()->record);
  }
  if (a.folder() && b.folder()) {
    EXPECT_EQ(a.folder()->self, b.folder()->self);
    EXPECT_EQ(a.folder()->parent, b.folder()->parent);
  }
  ExpectSameVideoRecord(a, b);
}

}  // namespace vorsa::test
