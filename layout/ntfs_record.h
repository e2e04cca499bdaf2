// NTFS file records (the entries of the MFT) and the attributes they hold,
// with the update-sequence fixup that both file records and index records
// carry.
//
// File record header (offsets in bytes, little-endian):
//     0  u8[4]  "FILE" ("BAAD" once chkdsk found it torn)
//     4  u16    offset of the update sequence array
//     6  u16    entries in it: the sequence number and one per 512 bytes
//     8  u64    $LogFile sequence number
//    16  u16    sequence number: raised each time the record is freed
//    18  u16    hard link count
//    20  u16    offset of the first attribute
//    22  u16    flags: 0x01 in use, 0x02 directory
//    24  u32    bytes in use           28  u32  bytes allocated (the record size)
//    32  u64    base record reference: 0 in a base record
//    40  u16    next attribute id
//    44  u32    this record's number (NTFS 3.1; the array then starts at 48)
//
// Attribute header:
//     0  u32    type (0xFFFFFFFF ends the list)
//     4  u32    length of the whole attribute, a multiple of 8
//     8  u8     non-resident
//     9  u8     name length in UTF-16 units    10  u16  name offset
//    12  u16    flags: 0x00FF compression method, 0x4000 encrypted, 0x8000 sparse
//    14  u16    attribute id
//   resident:
//    16  u32    value length           20  u16  value offset
//   non-resident:
//    16  u64    lowest VCN             24  u64  highest VCN
//    32  u16    mapping pairs offset   34  u8   compression unit (log2 of clusters)
//    40  u64    allocated size         48  u64  real size
//    56  u64    initialized size       64  u64  compressed size (compressed only)
//   The sizes are meaningful only in the extent whose lowest VCN is 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

// Attribute types this program reads.
enum NtfsAttributeType : uint32_t {
  kAttrStandardInformation = 0x10,
  kAttrAttributeList = 0x20,
  kAttrFileName = 0x30,
  kAttrVolumeName = 0x60,
  kAttrData = 0x80,
  kAttrIndexRoot = 0x90,
  kAttrIndexAllocation = 0xA0,
  kAttrEnd = 0xFFFFFFFF,
};

// Record numbers of the metadata files.
constexpr uint64_t kMftRecord = 0;
constexpr uint64_t kVolumeRecord = 3;
constexpr uint64_t kRootRecord = 5;
constexpr uint64_t kBitmapRecord = 6;
// Records below this are reserved for metadata files.
constexpr uint64_t kFirstUserRecord = 16;

// The update sequence protects every 512 bytes, whatever the sector size.
constexpr size_t kFixupStride = 512;

// Puts back the last two bytes of every 512-byte stride of `block` (a file
// record or an index record), which the update sequence replaced on disk.
// The array's place comes from the header; it must lie between
// `headerBytes` and the first stride's ending. A stride that does not end in
// the sequence number was torn in writing: the block is damaged and left as
// it was read.
std::optional<Damage> ApplyFixup(std::span<uint8_t> block, size_t headerBytes, std::string_view structure,
                                 uint64_t deviceOffset);

// A file reference: a record number and the sequence number the record had
// when the reference was made.
struct FileReference {
  uint64_t record = 0;  // 48 bits
  uint16_t sequence = 0;

  static FileReference From(uint64_t raw) {
    return {raw & 0xFFFFFFFFFFFFULL, static_cast<uint16_t>(raw >> 48)};
  }
};

// Whether a reference made with sequence `referenced` still names a record
// that now has sequence `current`. NTFS raises a record's sequence number
// when it frees the record, so a deleted record answers to the sequence its
// references were made with, or to one more. Sequence 0 is never checked.
bool ReferenceMatches(uint16_t referenced, uint16_t current, bool targetInUse);

// Attribute flags.
constexpr uint16_t kAttrFlagCompressionMask = 0x00FF;
constexpr uint16_t kAttrFlagEncrypted = 0x4000;
constexpr uint16_t kAttrFlagSparse = 0x8000;

// One attribute's header, decoded and checked against the attribute's own
// length; `value` and `mappingPairs` are views into the record.
struct NtfsAttribute {
  uint32_t type = 0;
  uint32_t length = 0;
  bool nonResident = false;
  uint16_t flags = 0;
  uint16_t id = 0;
  ByteView name;  // UTF-16LE, empty for unnamed attributes
  // Resident.
  ByteView value;
  uint32_t valueOffset = 0;  // from the attribute's start
  // Non-resident.
  uint64_t lowestVcn = 0;
  uint64_t highestVcn = 0;
  uint8_t compressionUnit = 0;
  uint64_t allocatedSize = 0;
  uint64_t realSize = 0;
  uint64_t initializedSize = 0;
  ByteView mappingPairs;  // from its offset to the attribute's end
};

// Decodes the attribute that starts `attribute` (a view limited to the bytes
// the record still has in use).
Parsed<NtfsAttribute> DecodeAttribute(ByteView attribute, uint64_t deviceOffset);

// One piece (extent) of a non-resident attribute, or a resident one, copied
// out of its record.
struct StreamExtent {
  bool resident = false;
  uint16_t flags = 0;
  uint64_t lowestVcn = 0;
  uint64_t highestVcn = 0;
  uint8_t compressionUnit = 0;
  uint64_t allocatedSize = 0;  // sizes: only in the extent at VCN 0
  uint64_t realSize = 0;
  uint64_t initializedSize = 0;
  std::vector<uint8_t> mappingPairs;  // non-resident
  uint32_t valueOffset = 0;           // resident: the value's place in the record
  std::vector<uint8_t> value;         // resident value (small: it fits in a record)

  bool Compressed() const { return (flags & kAttrFlagCompressionMask) != 0; }
  bool Encrypted() const { return (flags & kAttrFlagEncrypted) != 0; }
};

// $STANDARD_INFORMATION.
//     0  u64  created    8  u64  modified    16  u64  record changed    24  u64  accessed
//    32  u32  file attributes (0x04 system, 0x800 compressed, 0x4000 encrypted)
struct StandardInformation {
  uint64_t created = 0;  // FILETIME
  uint64_t modified = 0;
  uint32_t fileAttributes = 0;
};
constexpr uint32_t kFileAttributeSystem = 0x04;

// $FILE_NAME.
//     0  u64  parent reference
//     8  u64  created  16  modified  24  record changed  32  accessed
//    40  u64  allocated size  48  u64  real size (as of the last index update)
//    56  u32  file attributes  60  u32  reparse tag / EA size
//    64  u8   name length in UTF-16 units   65  u8  namespace   66  name
struct FileNameAttribute {
  FileReference parent;
  uint8_t nameSpace = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  std::string name;       // UTF-8
};
Parsed<FileNameAttribute> DecodeFileName(ByteView value, uint64_t deviceOffset);

// One entry of an $ATTRIBUTE_LIST: which record holds which extent of which
// attribute.
//     0  u32  type          4  u16  entry length    6  u8  name length
//     7  u8   name offset   8  u64  lowest VCN     16  u64  record reference
//    24  u16  attribute id 26  name
struct AttributeListEntry {
  uint32_t type = 0;
  bool named = false;
  uint64_t lowestVcn = 0;
  FileReference segment;
};
Parsed<std::vector<AttributeListEntry>> DecodeAttributeList(ByteView list, uint64_t deviceOffset);

// A file record, its fields checked and its attributes decoded. Only what the
// program uses is kept: the file's times, its chosen name, the extents of its
// unnamed data stream, its attribute list, its directory index allocation
// and, in record 3, the volume's name.
struct MftRecord {
  static constexpr uint16_t kInUse = 0x01;
  static constexpr uint16_t kDirectory = 0x02;

  uint64_t recordNumber = 0;  // from the header when it has the field
  bool numberInHeader = false;
  uint16_t sequence = 0;
  uint16_t flags = 0;
  FileReference base;  // record 0: this is a base record
  std::optional<StandardInformation> info;
  std::optional<FileNameAttribute> name;  // the chosen one
  std::vector<StreamExtent> data;         // extents of the unnamed $DATA here
  std::optional<StreamExtent> attributeList;
  std::vector<StreamExtent> indexAllocation;
  std::optional<std::string> volumeName;

  bool InUse() const { return (flags & kInUse) != 0; }
  bool IsDirectory() const { return (flags & kDirectory) != 0; }
  bool IsExtension() const { return base.record != 0; }
  bool IsSystem() const { return info && (info->fileAttributes & kFileAttributeSystem) != 0; }
};

// The number a file record's header gives itself (NTFS 3.1 headers, whose
// update sequence array starts at 48 or later), read without the fixup: it
// lies before the first stride's end. Nothing for bytes that are no file
// record or a header without the field.
std::optional<uint32_t> FileRecordNumber(ByteView record);

// Applies the fixup to `record` (a whole record of the volume's record size)
// and decodes it. NotThis when the bytes are no file record at all (never
// used, zeroed); damaged with the first field that does not hold up.
Parsed<MftRecord> ParseMftRecord(std::span<uint8_t> record, uint64_t deviceOffset);

// The name a record is listed under, by namespace: a Win32 name replaces
// whatever was taken, a POSIX name is taken only while none is, a DOS name
// never (it is the short alias of a Win32 name).
bool NameReplaces(uint8_t candidateNameSpace, bool haveName);

}  // namespace vorsa
