/*
 * Parses NTFS file records and the attributes inside them. ParseMftRecord rejects "BAAD" and
 * non-"FILE" bytes, then runs ApplyFixup in place on the caller's buffer. It decodes the header,
 * then walks the attributes up to the end marker: DecodeAttribute checks each one, and
 * TakeAttribute copies what it keeps into the MftRecord. Resident values and mapping pairs are
 * copied into vectors, and names into strings, so the result holds no views into the buffer.
 * ApplyFixup, DecodeAttributeList, FileRecordNumber and ReferenceMatches are also called on their
 * own, for index records, attribute lists and references.
 */
#include "layout/ntfs_record.h"

#include "foundation/utf16.h"

namespace vorsa {
namespace {

constexpr std::string_view kRecordStructure = "MFT record";
constexpr std::string_view kAttributeStructure = "MFT record attribute";
// The update sequence array of a file record starts at 42 (NTFS 3.0) or 48
// (3.1, with the record number at 44); nothing before it may hold it.
constexpr size_t kRecordHeaderBytes = 42;
// An update sequence array starting here or later leaves offsets 44 to 47 free for the record
// number; one at 42 would overlap them.
constexpr size_t kRecordNumberArrayOffset = 48;
// These minimum attribute lengths guarantee that DecodeAttribute can read every header field it
// touches without further bounds checks.
constexpr size_t kResidentHeaderBytes = 24;
constexpr size_t kNonResidentHeaderBytes = 64;
// TakeAttribute reads offsets 0, 8 and 32 of the value, all within this length.
constexpr size_t kStandardInformationBytes = 48;
// The name's UTF-16 units start at this offset in a $FILE_NAME value.
constexpr size_t kFileNameBytes = 66;
// Covers the fixed fields through offset 24 plus the attribute id, which keeps every entry
// advancing the list walk.
constexpr size_t kAttributeListEntryBytes = 26;
// No cluster run is addressed with a VCN beyond 2^62: that keeps every sum of
// VCNs and lengths far from wrapping.
constexpr uint64_t kLargestVcn = uint64_t{1} << 62;
// Compression units hold 2^unit clusters; Windows writes 4.
constexpr uint8_t kLargestCompressionUnit = 16;

// A resident extent takes its value's length as all three sizes and a record-relative value
// offset: an attribute at 0x98 with its value at 0x18 gives 0xB0.
StreamExtent ExtentOf(const NtfsAttribute& a, size_t attributeOffset) {
  StreamExtent e;
  e.resident = !a.nonResident;
  e.flags = a.flags;
  if (e.resident) {
    e.valueOffset = static_cast<uint32_t>(attributeOffset + a.valueOffset);
    e.value.assign(a.value.data(), a.value.data() + a.value.size());
    e.realSize = e.allocatedSize = e.initializedSize = a.value.size();
    return e;
  }
  e.lowestVcn = a.lowestVcn;
  e.highestVcn = a.highestVcn;
  e.compressionUnit = a.compressionUnit;
  e.allocatedSize = a.allocatedSize;
  e.realSize = a.realSize;
  e.initializedSize = a.initializedSize;
  e.mappingPairs.assign(a.mappingPairs.data(), a.mappingPairs.data() + a.mappingPairs.size());
  return e;
}

// Offsets that bound the attribute walk in ParseMftRecord.
struct RecordHeader {
  size_t arrayEnd = 0;
  size_t firstAttribute = 0;
  size_t bytesInUse = 0;
};

// The header fields after the fixup, checked in one block.
Parsed<RecordHeader> DecodeHeader(ByteView view, uint64_t deviceOffset, MftRecord& r) {
  ByteCursor c(view);
  const size_t arrayOffset = c.U16At(4, "update sequence offset");
  const size_t arrayEntries = c.U16At(6, "update sequence count");
  r.sequence = c.U16At(16, "sequence number");
  const size_t firstAttribute = c.U16At(20, "first attribute offset");
  r.flags = c.U16At(22, "flags");
  const size_t bytesInUse = c.U32At(24, "bytes in use");
  const size_t bytesAllocated = c.U32At(28, "bytes allocated");
  r.base = FileReference::From(c.U64At(32, "base record reference"));
  // In the NTFS 3.0 layout the array starts at 42 and covers offset 44, so the number is read only
  // when the array starts at 48 or later.
  if (arrayOffset >= kRecordNumberArrayOffset) {
    r.recordNumber = c.U32At(44, "record number");
    r.numberInHeader = true;
  }
  // ApplyFixup has already held this end to 510 or less, so it cannot overflow.
  const size_t arrayEnd = arrayOffset + 2 * arrayEntries;  // checked by the fixup

  // The buffer must be exactly one record; attributes must start past the array, 8-aligned, with
  // at least the 4-byte type field inside the bytes in use.
  StructureCheck check(kRecordStructure, deviceOffset);
  check.Fields(c)
      .Require(bytesAllocated == view.size(), 28, "bytes allocated", "differs from the volume's record size")
      .Require(bytesInUse <= view.size() && bytesInUse % 8 == 0, 24, "bytes in use",
               "past the record's end or not a multiple of 8")
      .Require(firstAttribute >= arrayEnd && firstAttribute % 8 == 0, 20, "first attribute offset",
               "inside the header or not a multiple of 8")
      .Require(firstAttribute + 4 <= bytesInUse, 20, "first attribute offset", "past the bytes in use");
  if (check.failed()) return std::move(check).damage();
  return RecordHeader{arrayEnd, firstAttribute, bytesInUse};
}

// Keeps what the record's attribute `a` (at `offset`) contributes.
std::optional<Damage> TakeAttribute(const NtfsAttribute& a, size_t offset, uint64_t deviceOffset, MftRecord& r) {
  const uint64_t where = deviceOffset + offset;
  StructureCheck check(kAttributeStructure, where);
  switch (a.type) {
    case kAttrStandardInformation: {
      check.Require(!a.nonResident && a.value.size() >= kStandardInformationBytes, 16, "value length",
                    "standard information not resident or too short");
      if (check.failed()) return std::move(check).damage();
      // Only the first standard information is kept; created, modified and the file attributes
      // come from offsets 0, 8 and 32.
      if (!r.info) r.info = StandardInformation{a.value.U64(0), a.value.U64(8), a.value.U32(32)};
      return std::nullopt;
    }
    case kAttrFileName: {
      check.Require(!a.nonResident, 8, "non-resident", "a file name is always resident");
      if (check.failed()) return std::move(check).damage();
      // The value's own device offset goes in, so a damaged name is reported where it lies.
      Parsed<FileNameAttribute> name = DecodeFileName(a.value, where + a.valueOffset);
      if (!name) return name.damage();
      // Example: a DOS name never replaces; a later Win32 name replaces an earlier POSIX one.
      if (NameReplaces(name->nameSpace, r.name.has_value())) r.name = std::move(name).value();
      return std::nullopt;
    }
    case kAttrData:
      // Named $DATA streams are skipped; each unnamed extent in this record is appended in record
      // order.
      if (a.name.empty()) r.data.push_back(ExtentOf(a, offset));
      return std::nullopt;
    case kAttrAttributeList:
      // Only the first attribute list is kept.
      if (!r.attributeList) r.attributeList = ExtentOf(a, offset);
      return std::nullopt;
    case kAttrIndexAllocation:
      // A resident index allocation is not kept.
      if (a.nonResident) r.indexAllocation.push_back(ExtentOf(a, offset));
      return std::nullopt;
    case kAttrVolumeName:
      // Only the first resident volume name is kept, converted from UTF-16LE.
      if (!a.nonResident && !r.volumeName) r.volumeName = Utf16LeToUtf8(a.value.Bytes(0, a.value.size()));
      return std::nullopt;
    // Index roots and any other type are read for their length only.
    default: return std::nullopt;
  }
}

}  // namespace

// All stride endings are checked before any byte changes, so a torn block keeps its on-disk bytes.
// Example: a 1024-byte record has 2 strides and needs 3 entries; the endings at 510 and 1022 get
// entries 1 and 2 back.
std::optional<Damage> ApplyFixup(std::span<uint8_t> block, size_t headerBytes, std::string_view structure,
                                 uint64_t deviceOffset) {
  const ByteView view(block.data(), block.size());
  const size_t arrayOffset = view.U16(4);
  const size_t arrayEntries = view.U16(6);
  const size_t strides = block.size() / kFixupStride;
  StructureCheck check(structure, deviceOffset);
  // The first array entry is the sequence number itself, hence one more entry than strides.
  check.Require(strides != 0 && block.size() % kFixupStride == 0, 0, "size", "not a whole number of 512-byte strides")
      .Require(arrayEntries == strides + 1, 6, "update sequence count", "does not match the size")
      .Require(arrayOffset % 2 == 0 && arrayOffset >= headerBytes, 4, "update sequence offset",
               "odd or inside the header")
      .Require(arrayOffset + 2 * arrayEntries <= kFixupStride - 2, 4, "update sequence offset",
               "the array runs into the first stride's ending");
  if (check.failed()) return std::move(check).damage();
  const uint16_t sequenceNumber = view.U16(arrayOffset);
  for (size_t i = 1; i <= strides; ++i) {
    const size_t end = i * kFixupStride - 2;
    check.Require(view.U16(end) == sequenceNumber, end, "stride ending",
                  "does not carry the update sequence number (torn write)");
  }
  if (check.failed()) return std::move(check).damage();
  // Entry i holds the two original bytes of stride i's ending.
  for (size_t i = 1; i <= strides; ++i) {
    const size_t end = i * kFixupStride - 2;
    block[end] = block[arrayOffset + 2 * i];
    block[end + 1] = block[arrayOffset + 2 * i + 1];
  }
  return std::nullopt;
}

bool ReferenceMatches(uint16_t referenced, uint16_t current, bool targetInUse) {
  // A match on 0 or an equal sequence holds whether or not the record is in use.
  if (referenced == 0 || referenced == current) return true;
  // The raised sequence wraps from 0xFFFF to 1, skipping 0: a reference made at 5 matches a freed
  // record now at 6, but not one in use again at 6.
  const uint16_t afterFree = referenced == 0xFFFF ? 1 : static_cast<uint16_t>(referenced + 1);
  return !targetInUse && current == afterFree;
}

Parsed<NtfsAttribute> DecodeAttribute(ByteView attribute, uint64_t deviceOffset) {
  ByteCursor c(attribute);
  NtfsAttribute a;
  a.type = c.U32At(0, "type");
  a.length = c.U32At(4, "length");
  a.nonResident = c.U8At(8, "non-resident") != 0;
  const size_t nameUnits = c.U8At(9, "name length");
  const size_t nameOffset = c.U16At(10, "name offset");
  a.flags = c.U16At(12, "flags");
  a.id = c.U16At(14, "attribute id");

  StructureCheck check(kAttributeStructure, deviceOffset);
  check.Fields(c)
      .Require(a.length >= (a.nonResident ? kNonResidentHeaderBytes : kResidentHeaderBytes), 4, "length",
               "shorter than its header")
      .Require(a.length % 8 == 0, 4, "length", "not a multiple of 8")
      .Require(a.length <= attribute.size(), 4, "length", "runs past the record's bytes in use");
  if (check.failed()) return std::move(check).damage();
  // Every later read goes through body, so it stays within the attribute's own length.
  const ByteView body = attribute.Sub(0, a.length);
  check.Require(nameUnits == 0 || body.Has(nameOffset, 2 * nameUnits), 10, "name offset",
                "the name runs past the attribute");
  a.name = nameUnits == 0 ? ByteView() : body.Sub(nameOffset, 2 * nameUnits);

  if (!a.nonResident) {
    // The length check above guarantees at least 24 bytes, so offsets 16 to 21 are readable.
    const uint32_t valueLength = body.U32(16);
    a.valueOffset = body.U16(20);
    // An empty value may sit anywhere; a non-empty one must lie within the body and past the
    // 24-byte resident header.
    check.Require(body.Has(a.valueOffset, valueLength) && (valueLength == 0 || a.valueOffset >= kResidentHeaderBytes),
                  20, "value offset", "the value runs past the attribute or into its header");
    if (check.failed()) return std::move(check).damage();
    a.value = body.Sub(a.valueOffset, valueLength);
    return a;
  }

  // All these offsets fall inside the 64 bytes that the length check guarantees.
  a.lowestVcn = body.U64(16);
  a.highestVcn = body.U64(24);
  const size_t pairsOffset = body.U16(32);
  a.compressionUnit = body.U8(34);
  a.allocatedSize = body.U64(40);
  a.realSize = body.U64(48);
  a.initializedSize = body.U64(56);
  // An empty attribute ends one VCN before it starts (highest = -1).
  const bool empty = a.lowestVcn == 0 && a.highestVcn == UINT64_MAX;
  check
      .Require(pairsOffset >= kNonResidentHeaderBytes && pairsOffset <= a.length, 32, "mapping pairs offset",
               "inside the header or past the attribute")
      .Require(a.lowestVcn < kLargestVcn, 16, "lowest VCN", "beyond any volume")
      .Require(empty || (a.highestVcn >= a.lowestVcn && a.highestVcn < kLargestVcn), 24, "highest VCN",
               "before the lowest VCN or beyond any volume")
      .Require(a.lowestVcn != 0 || (a.realSize <= a.allocatedSize && a.initializedSize <= a.allocatedSize), 48,
               "real size", "larger than the allocated size")
      .Require(a.compressionUnit <= kLargestCompressionUnit, 34, "compression unit", "larger than 2^16 clusters");
  if (check.failed()) return std::move(check).damage();
  a.mappingPairs = body.Sub(pairsOffset, a.length - pairsOffset);
  return a;
}

Parsed<FileNameAttribute> DecodeFileName(ByteView value, uint64_t deviceOffset) {
  ByteCursor c(value);
  FileNameAttribute f;
  f.parent = FileReference::From(c.U64At(0, "parent reference"));
  // Example: "a.txt" has 5 units, so its name occupies bytes 66 to 75.
  const size_t units = c.U8At(64, "name length");
  f.nameSpace = c.U8At(65, "namespace");
  const std::span<const uint8_t> name = c.BytesAt(kFileNameBytes, 2 * units, "name");
  StructureCheck check("file name attribute", deviceOffset);
  check.Fields(c)
      .Require(units != 0, 64, "name length", "empty name")
      .Require(f.nameSpace <= 3, 65, "namespace", "not POSIX, Win32, DOS or Win32 and DOS");
  if (check.failed()) return std::move(check).damage();
  // A name Windows would refuse ("/", a NUL) is still the file's: it is
  // shown and saved under a safe stand-in.
  f.name = Utf16LeToUtf8(name);
  return f;
}

Parsed<std::vector<AttributeListEntry>> DecodeAttributeList(ByteView list, uint64_t deviceOffset) {
  std::vector<AttributeListEntry> entries;
  size_t offset = 0;
  // Each entry is at least 26 bytes and no longer than what remains, so offset strictly grows and
  // the walk ends exactly at the list's end.
  while (offset < list.size()) {
    ByteCursor c(list.From(offset));
    AttributeListEntry e;
    e.type = c.U32At(0, "type");
    const size_t length = c.U16At(4, "entry length");
    const size_t nameUnits = c.U8At(6, "name length");
    const size_t nameOffset = c.U8At(7, "name offset");
    e.lowestVcn = c.U64At(8, "lowest VCN");
    e.segment = FileReference::From(c.U64At(16, "record reference"));
    e.named = nameUnits != 0;
    // Damage is placed at the entry's own offset within the list.
    StructureCheck check("attribute list entry", deviceOffset + offset);
    check.Fields(c)
        .Require(length >= kAttributeListEntryBytes && length <= list.size() - offset, 4, "entry length",
                 "shorter than an entry or past the list")
        .Require(nameUnits == 0 || nameOffset + 2 * nameUnits <= length, 7, "name offset",
                 "the name runs past the entry")
        .Require(e.lowestVcn < kLargestVcn, 8, "lowest VCN", "beyond any volume");
    if (check.failed()) return std::move(check).damage();
    entries.push_back(e);
    offset += length;
  }
  return entries;
}

bool NameReplaces(uint8_t candidateNameSpace, bool haveName) {
  // Namespace 1 (Win32) and 3 (Win32 and DOS) always replace; 2 (DOS) never does.
  if (candidateNameSpace == 1 || candidateNameSpace == 3) return true;
  return candidateNameSpace == 0 && !haveName;
}

std::optional<uint32_t> FileRecordNumber(ByteView record) {
  // Offsets 44 to 47 precede the first stride ending at 510, so no fixup is needed to read them.
  if (!record.Matches(0, "FILE") || record.U16(4) < kRecordNumberArrayOffset || !record.Has(44, 4)) return std::nullopt;
  return record.U32(44);
}

Parsed<MftRecord> ParseMftRecord(std::span<uint8_t> record, uint64_t deviceOffset) {
  const ByteView raw(record.data(), record.size());
  if (raw.Matches(0, "BAAD"))
    return Damage{std::string(kRecordStructure), deviceOffset, 0, "signature", "marked bad by a disk check"};
  if (!raw.Matches(0, "FILE")) return NotThis{};
  // The fixup restores the buffer that raw views, so every read below sees the corrected bytes.
  if (auto damage = ApplyFixup(record, kRecordHeaderBytes, kRecordStructure, deviceOffset)) return *damage;

  MftRecord r;
  const Parsed<RecordHeader> header = DecodeHeader(raw, deviceOffset, r);
  if (!header) return header.damage();
  const size_t end = header->bytesInUse;
  size_t offset = header->firstAttribute;
  // Every attribute is at least 24 bytes long, so the walk ends within the record.
  while (true) {
    // At least the 4-byte type must be readable; a walk that reaches the end without the end
    // marker is damage.
    if (offset + 4 > end)
      return Damage{std::string(kRecordStructure), deviceOffset, offset, "attribute type",
                    "no end marker within the bytes in use"};
    if (raw.U32(offset) == kAttrEnd) break;
    // The view ends at the bytes in use, so DecodeAttribute bounds the attribute's length against
    // them.
    Parsed<NtfsAttribute> attribute = DecodeAttribute(raw.Sub(offset, end - offset), deviceOffset + offset);
    if (!attribute) return attribute.damage();
    if (auto damage = TakeAttribute(*attribute, offset, deviceOffset, r)) return *damage;
    // Lengths are checked to be at least 24 and multiples of 8, so offset stays 8-aligned and
    // always moves on.
    offset += attribute->length;
  }
  return r;
}

}  // namespace vorsa
