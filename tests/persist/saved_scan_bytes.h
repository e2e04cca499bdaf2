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

class LeBytes {
 public:
  LeBytes& U8(uint64_t v) { return Le(v, 1); }
  LeBytes& U16(uint64_t v) { return Le(v, 2); }
  LeBytes& U32(uint64_t v) { return Le(v, 4); }
  LeBytes& U64(uint64_t v) { return Le(v, 8); }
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
  LeBytes& Le(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

inline SectorInfo Hit(uint8_t kind, uint64_t sector, uint8_t status = 0, uint64_t size = 0) {
  SectorInfo hit;
  hit.kind = kind;
  hit.status = status;
  hit.sector = sector;
  hit.size = size;
  return hit;
}

inline SectorInfo NamedHit(uint8_t kind, uint64_t sector, uint8_t status, uint64_t size, std::string name) {
  SectorInfo hit = Hit(kind, sector, status, size);
  hit.detail = std::make_shared<const NameText>(NameText{std::move(name)});
  return hit;
}

inline SectorInfo BootHit(uint8_t kind, uint64_t sector, uint8_t fill) {
  SectorInfo hit = Hit(kind, sector);
  auto copy = std::make_shared<BootSector>();
  copy->fill(fill);
  (*copy)[510] = 0x55;
  (*copy)[511] = 0xAA;
  hit.detail = std::shared_ptr<const BootSector>(std::move(copy));
  return hit;
}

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

inline void ExpectSameHit(const SectorInfo& a, const SectorInfo& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.sector, b.sector);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.detail.index(), b.detail.index()) << "payload kind of the hit at " << a.sector;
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
}

}  // namespace vorsa::test
