/*
 * Decodes NTFS directory index records. ParseIndexRecord checks the "INDX" signature, applies the
 * update-sequence fixup in place, validates the index header and then walks the entries, decoding
 * each key as a $FILE_NAME. IndexBlockOwner and ListIndexEntries get a record's bytes, either from
 * a buffer already read or from the device. They reduce the parsed entries to a parent directory
 * number or to a list of file record numbers, passing over names in the DOS namespace. Every
 * failed check yields a Damage that names the structure, its device offset and the field.
 */
#include "filesys/ntfs/ntfs_index.h"

#include <algorithm>

namespace vorsa {
namespace {

constexpr std::string_view kStructure = "index record";
// Offset of the index header; the entries offset and the bytes in use both count from here, not
// from the record's start.
constexpr size_t kIndexHeader = 24;
// The update sequence array starts after the index header.
constexpr size_t kRecordHeaderBytes = 40;
constexpr size_t kEntryHeaderBytes = 16;
constexpr uint16_t kEntryLast = 0x02;
constexpr size_t kLargestIndexRecord = 65536;
// $FILE_NAME namespace value that the owner and listing functions below pass over.
constexpr uint8_t kDosNameSpace = 2;

// Decodes one entry already cut to its length: the file reference from bytes 0..7 and a key of
// keyLength bytes from byte 16, so any damage in the key is reported at deviceOffset + 16.
Parsed<IndexEntry> DecodeEntry(ByteView entry, size_t keyLength, uint64_t deviceOffset) {
  IndexEntry e;
  e.file = FileReference::From(entry.U64(0));
  Parsed<FileNameAttribute> name = DecodeFileName(entry.Sub(kEntryHeaderBytes, keyLength), deviceOffset + kEntryHeaderBytes);
  if (!name) return name.damage();
  e.name = std::move(name).value();
  return e;
}

// The size a record's update sequence count gives it.
size_t DeclaredBytes(ByteView bytes) {
  // Count 9 gives 8 strides, since the first array slot holds the sequence number and each further
  // slot covers one stride; a count below 2 gives 0, which the caller refuses as no size.
  const size_t entries = bytes.U16(6);
  return entries >= 2 ? (entries - 1) * kFixupStride : 0;
}

}  // namespace

Parsed<IndexRecord> ParseIndexRecord(std::span<uint8_t> block, uint64_t deviceOffset) {
  const ByteView view(block.data(), block.size());
  if (!view.Matches(0, "INDX")) return NotThis{};
  // The fixup rewrites the sector tails in `block` before any field past the signature is read; a
  // mismatch returns its damage.
  if (auto damage = ApplyFixup(block, kRecordHeaderBytes, kStructure, deviceOffset)) return *damage;
  ByteCursor c(view);
  IndexRecord record;
  record.vcn = c.U64At(16, "VCN");
  const size_t firstEntry = c.U32At(kIndexHeader, "entries offset");
  const size_t inUse = c.U32At(kIndexHeader + 4, "bytes in use");
  // End of the update sequence array (its offset plus 2 bytes per slot); the first entry must not
  // start before it.
  const size_t arrayEnd = view.U16(4) + 2 * size_t{view.U16(6)};
  StructureCheck check(kStructure, deviceOffset);
  // Example: firstEntry 40 and inUse 4000 put the entries at record bytes 64 up to 4024. Because
  // both count from byte 24, inUse is compared with the block size less 24.
  check.Fields(c)
      .Require(inUse <= block.size() - kIndexHeader, kIndexHeader + 4, "bytes in use", "past the record's end")
      .Require(kIndexHeader + firstEntry >= arrayEnd && firstEntry % 8 == 0 && firstEntry <= inUse, kIndexHeader,
               "entries offset", "inside the header, unaligned or past the bytes in use");
  if (check.failed()) return std::move(check).damage();

  const ByteView entries = view.Sub(kIndexHeader + firstEntry, inUse - firstEntry);
  size_t offset = 0;
  // Every entry is at least 16 bytes long, so the walk ends within the record.
  while (offset < entries.size()) {
    const ByteView rest = entries.From(offset);
    const size_t length = rest.U16(8);
    const size_t keyLength = rest.U16(10);
    const uint16_t flags = rest.U16(12);
    // Device offset of this entry, used in its damage reports and handed on to the key's decoder.
    const uint64_t where = deviceOffset + kIndexHeader + firstEntry + offset;
    StructureCheck entryCheck("index entry", where);
    // The header must fit, the length must be a multiple of 8, at least 16 and within the bytes in
    // use, and the key must fit in the entry; any failure abandons the whole record.
    entryCheck.Require(rest.Has(0, kEntryHeaderBytes), 0, "entry header", "cut off by the bytes in use")
        .Require(length >= kEntryHeaderBytes && length % 8 == 0 && length <= rest.size(), 8, "entry length",
                 "shorter than its header, unaligned or past the bytes in use")
        .Require(kEntryHeaderBytes + keyLength <= length, 10, "key length", "the key runs past the entry");
    if (entryCheck.failed()) return std::move(entryCheck).damage();
    // The last entry carries no key, so the walk stops before decoding it; it is never added, and
    // anything after it is ignored.
    if ((flags & kEntryLast) != 0) break;
    Parsed<IndexEntry> entry = DecodeEntry(rest.Sub(0, length), keyLength, where);
    if (!entry) return entry.damage();
    record.entries.push_back(std::move(entry).value());
    // Length is at least 16, so every pass moves forward.
    offset += length;
  }
  return record;
}

namespace {

// `device` and `sector` read the record when it runs past `bytes`.
Parsed<uint32_t> OwnerOf(ByteView bytes, const DeviceHandle* device, uint64_t sector, uint64_t deviceOffset) {
  // Without the signature the block is NotThis, not damage, and no size is checked.
  if (!bytes.Matches(0, "INDX")) return NotThis{};
  const size_t declared = DeclaredBytes(bytes);
  StructureCheck check(kStructure, deviceOffset);
  // A declared size of zero or over 64 KiB is refused, and so is one the bytes at hand do not
  // cover when no device is given to read the rest.
  check.Require(declared != 0 && declared <= kLargestIndexRecord, 6, "update sequence count", "no size or above 64 KiB")
      .Require(bytes.Has(0, declared) || device != nullptr, 6, "update sequence count",
               "the record runs past the bytes at hand");
  if (check.failed()) return std::move(check).damage();
  // A private copy, since ParseIndexRecord takes a writable span and rewrites it with the fixup.
  std::vector<uint8_t> block(declared);
  if (bytes.Has(0, declared)) {
    std::copy(bytes.data(), bytes.data() + declared, block.begin());
  } else if (!ReadSectors(*device, block.data(), sector, static_cast<uint32_t>(declared / kSectorSize))) {
    return Damage{std::string(kStructure), deviceOffset, 0, "sectors", "could not be read"};
  }
  Parsed<IndexRecord> record = ParseIndexRecord(block, deviceOffset);
  // Keeps "not an index record" apart from "damaged index record".
  if (!record) return record.damaged() ? Parsed<uint32_t>(record.damage()) : Parsed<uint32_t>(NotThis{});
  for (const IndexEntry& entry : record->entries)
    if (entry.name.nameSpace != kDosNameSpace) return static_cast<uint32_t>(entry.name.parent.record);
  return Damage{std::string(kStructure), deviceOffset, kIndexHeader, "entries", "no entry names its directory"};
}

}  // namespace

Parsed<uint32_t> IndexBlockOwner(ByteView bytes, uint64_t deviceOffset) {
  return OwnerOf(bytes, nullptr, 0, deviceOffset);
}

Parsed<uint32_t> IndexBlockOwner(ByteView bytes, const DeviceHandle* device, uint64_t sector) {
  // The damage offset is derived from the sector.
  return OwnerOf(bytes, device, sector, sector * kSectorSize);
}

Parsed<std::vector<uint32_t>> ListIndexEntries(const DeviceHandle& device, uint64_t firstSector,
                                               uint32_t sectorCount) {
  const uint64_t deviceOffset = firstSector * kSectorSize;
  // Bounded before allocating: zero sectors or more than 64 KiB are refused.
  if (sectorCount == 0 || sectorCount * size_t{kSectorSize} > kLargestIndexRecord)
    return Damage{std::string(kStructure), deviceOffset, 0, "size", "no sectors or above 64 KiB"};
  std::vector<uint8_t> block(size_t{sectorCount} * kSectorSize);
  if (!ReadSectors(device, block.data(), firstSector, sectorCount))
    return Damage{std::string(kStructure), deviceOffset, 0, "sectors", "could not be read"};
  Parsed<IndexRecord> record = ParseIndexRecord(block, deviceOffset);
  // Unlike the owner lookup, a missing signature is turned into damage here.
  if (!record)
    return record.damaged() ? record.damage()
                            : Damage{std::string(kStructure), deviceOffset, 0, "signature", "no INDX signature"};
  std::vector<uint32_t> numbers;
  for (const IndexEntry& entry : record->entries)
    if (entry.name.nameSpace != kDosNameSpace) numbers.push_back(static_cast<uint32_t>(entry.file.record));
  return numbers;
}

}  // namespace vorsa
