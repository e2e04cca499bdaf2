/*
 * Decodes MBR and EBR sectors into four entry slots, and a GPT header and its entries into plain
 * structs. Each decoder reads through a ByteCursor and returns NotThis when the structure is
 * absent or the slot is unused. Otherwise a StructureCheck runs, and its failures come back as
 * damage tagged with the field's offset and the device offset passed in. GptEntriesMatch checks
 * the separately read entry array against the CRC the header records.
 */
#include "layout/partition_table.h"

#include <algorithm>
#include <cstdio>

#include "foundation/crc32.h"
#include "foundation/utf16.h"
#include "layout/boot_common.h"

namespace vorsa {
namespace {

constexpr uint32_t kSmallestGptHeader = 92;
constexpr uint32_t kSmallestGptEntry = 128;
constexpr size_t kGptNameOffset = 56;
constexpr size_t kGptNameBytes = 72;

// A span of any other length leaves the GUID all zero rather than partly filled.
Guid ReadGuid(std::span<const uint8_t> bytes) {
  Guid guid{};
  if (bytes.size() == guid.size()) std::copy(bytes.begin(), bytes.end(), guid.begin());
  return guid;
}

// An odd trailing byte is dropped, then the name is cut at the first zero UTF-16 unit: bytes 41 00
// 00 00 give a length of 2 and the name "A". A name filling all 36 units is kept whole.
std::string GptName(std::span<const uint8_t> bytes) {
  size_t length = bytes.size() & ~size_t{1};
  for (size_t i = 0; i + 1 < length; i += 2)
    if (bytes[i] == 0 && bytes[i + 1] == 0) length = i;
  return Utf16LeToUtf8(bytes.first(length));
}

}  // namespace

Parsed<MbrEntry> DecodeMbrEntry(ByteView entry, uint64_t deviceOffset) {
  ByteCursor c(entry);
  MbrEntry e;
  e.bootIndicator = c.U8At(0, "boot indicator");
  e.type = c.U8At(4, "partition type");
  e.relativeStart = c.U32At(8, "first sector");
  e.sectorCount = c.U32At(12, "sector count");
  // An entry counts as unused only when all four reads succeeded; a short entry goes on to the
  // check with its cursor instead.
  if (c.ok() && (e.type == 0 || e.sectorCount == 0)) return NotThis{};
  StructureCheck check("partition table entry", deviceOffset);
  check.Fields(c)
      .Require(e.bootIndicator == 0 || e.bootIndicator == 0x80, 0, "boot indicator", "not 0 or 80")
      .Require(e.relativeStart != 0, 8, "first sector", "zero: the table's own sector");
  if (check.failed()) return std::move(check).damage();
  return e;
}

Parsed<PartitionSector> DecodePartitionSector(ByteView sector, uint64_t deviceOffset) {
  if (!HasBootSignature(sector)) return NotThis{};
  PartitionSector table;
  for (size_t i = 0; i < kMbrEntries; ++i) {
    // The slots sit at 446, 462, 478 and 494, so a damage report points at the entry's own byte on
    // the device. Each slot is decoded on its own, and one damaged entry leaves the others usable.
    const size_t offset = kMbrEntryOffset + i * kMbrEntryBytes;
    table.entries[i] = DecodeMbrEntry(sector.Sub(offset, kMbrEntryBytes), deviceOffset + offset);
  }
  return table;
}

std::string GuidText(const Guid& g) {
  char text[37];
  // Bytes 0..3, 4..5 and 6..7 print reversed and bytes 8..15 print in order: stored 01 02 03 04 05
  // 06 07 08 begins "04030201-0605-0807". The 32 digits, 4 dashes and the terminator fill 37
  // chars.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

Parsed<GptHeader> DecodeGptHeader(ByteView sector, uint64_t deviceOffset) {
  if (!sector.Matches(0, "EFI PART")) return NotThis{};
  ByteCursor c(sector);
  const uint32_t headerBytes = c.U32At(12, "header size");
  const uint32_t headerCrc = c.U32At(16, "header CRC");
  GptHeader h;
  h.currentLba = c.U64At(24, "current header sector");
  h.backupLba = c.U64At(32, "backup header sector");
  h.firstUsableLba = c.U64At(40, "first usable sector");
  h.lastUsableLba = c.U64At(48, "last usable sector");
  h.diskGuid = ReadGuid(c.BytesAt(56, 16, "disk GUID"));
  h.entriesLba = c.U64At(72, "entry array sector");
  h.entryCount = c.U32At(80, "number of entries");
  h.entryBytes = c.U32At(84, "entry size");
  h.entriesCrc = c.U32At(88, "entry array CRC");

  const bool sizeOk = headerBytes >= kSmallestGptHeader && headerBytes <= 512 && sector.Has(0, headerBytes);
  uint32_t crc = 0;
  if (sizeOk) {
    // The CRC covers the header with its own field taken as zero.
    static constexpr uint8_t kZero[4] = {};
    crc = Crc32(sector.Bytes(0, 16));
    crc = Crc32(kZero, crc);
    // Each call continues the running CRC. A 92-byte header is fed as 16 bytes, four zeros, then
    // 72 bytes from offset 20.
    crc = Crc32(sector.Bytes(20, headerBytes - 20), crc);
  }
  StructureCheck check("GPT header", deviceOffset);
  // The entry array size is taken in 64 bits: 2^25 entries of 128 bytes make 2^32, which would
  // wrap to 0 in 32 bits and slip under the limit. The array may not start on the header's own
  // sector or on sector 0.
  check.Fields(c)
      .Require(sizeOk, 12, "header size", "not 92 to 512 bytes")
      .Require(crc == headerCrc, 16, "header CRC", "does not match the header")
      .Require(h.entryBytes >= kSmallestGptEntry && IsPowerOfTwo(h.entryBytes), 84, "entry size",
               "not a power of two of at least 128")
      .Require(h.entryCount != 0 && uint64_t{h.entryCount} * h.entryBytes <= kLargestGptEntryArray, 80,
               "number of entries", "zero, or an array above 4 MiB")
      .Require(h.firstUsableLba <= h.lastUsableLba, 40, "first usable sector", "after the last usable sector")
      .Require(h.entriesLba != h.currentLba && h.entriesLba >= 1, 72, "entry array sector", "on the header itself");
  if (check.failed()) return std::move(check).damage();
  return h;
}

bool GptEntriesMatch(const GptHeader& header, ByteView entries) {
  // The usual 128 entries of 128 bytes give 16384 bytes. A shorter view counts as a mismatch
  // rather than being read past its end.
  const uint64_t bytes = uint64_t{header.entryCount} * header.entryBytes;
  return entries.Has(0, bytes) && Crc32(entries.Bytes(0, bytes)) == header.entriesCrc;
}

Parsed<GptEntry> DecodeGptEntry(ByteView entry, uint64_t deviceOffset) {
  ByteCursor c(entry);
  GptEntry e;
  e.typeGuid = ReadGuid(c.BytesAt(0, 16, "type GUID"));
  if (c.ok() && std::all_of(e.typeGuid.begin(), e.typeGuid.end(), [](uint8_t b) { return b == 0; })) return NotThis{};
  e.uniqueGuid = ReadGuid(c.BytesAt(16, 16, "unique GUID"));
  e.firstLba = c.U64At(32, "first sector");
  e.lastLba = c.U64At(40, "last sector");
  e.attributes = c.U64At(48, "attributes");
  e.name = GptName(c.BytesAt(kGptNameOffset, kGptNameBytes, "name"));
  StructureCheck check("GPT entry", deviceOffset);
  // The last sector is inclusive, so a first sector equal to the last means one sector.
  check.Fields(c).Require(e.firstLba <= e.lastLba, 40, "last sector", "before the first sector");
  if (check.failed()) return std::move(check).damage();
  return e;
}

}  // namespace vorsa
