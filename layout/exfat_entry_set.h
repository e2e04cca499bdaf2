// exFAT directory entries and the file entry sets they form, live and deleted.
//
// Every entry is 32 bytes; byte 0 is its type: bit 7 in use, bit 6 secondary,
// bit 5 benign, bits 0..4 the code. 0x00 ends the directory. Deleting a file
// clears bit 7 of each entry of its set and nothing else.
//
// File (0x85, deleted 0x05):           Stream extension (0xC0 / 0x40):
//    1 u8  secondary count                1 u8  flags: 0x01 allocation possible,
//    2 u16 set checksum                          0x02 no FAT chain (contiguous)
//    4 u16 attributes (0x10 directory)    3 u8  name length in characters
//    8 u32 created                        4 u16 name hash
//   12 u32 modified                       8 u64 valid data length
//   16 u32 accessed                      20 u32 first cluster
//   20 u8  created, tens of ms           24 u64 data length
//   21 u8  modified, tens of ms
// File name (0xC1 / 0x41): 2 u16[15] characters.
// Vendor extension (0xE0) and vendor allocation (0xE1) entries are further
// secondaries of a set; they count towards its secondary count.
// Volume label (0x83):      1 u8 character count (at most 15 fit), 2 u16[15] characters.
// Allocation bitmap (0x81): 1 u8 flags (bit 0: the second FAT's bitmap), 20 u32
//                           first cluster, 24 u64 data length.
// Up-case table (0x82):     20 u32 first cluster, 24 u64 data length.
// Timestamps: the DOS date in the high 16 bits, the DOS time in the low 16.
// The set checksum covers every byte of the set but the checksum itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/byte_view.h"
#include "foundation/file_node.h"
#include "foundation/parse_result.h"

namespace vorsa {

inline constexpr size_t kExfatEntryBytes = 32;
inline constexpr uint8_t kExfatLabelEntry = 0x83;

// One file or folder: a file entry with its stream extension and name.
struct ExfatFileSet {
  std::string name;
  bool deleted = false;  // the file entry is no longer in use
  uint16_t attributes = 0;
  PackedTime created = 0;
  PackedTime modified = 0;
  uint8_t streamFlags = 0;
  uint32_t firstCluster = 0;
  uint64_t validDataLength = 0;  // bytes written; the rest of dataLength reads as zeros
  uint64_t dataLength = 0;       // the file's size
  uint64_t deviceOffset = 0;     // of the file entry

  static constexpr uint16_t kDirectory = 0x10;
  static constexpr uint8_t kNoFatChain = 0x02;
  bool IsFolder() const { return (attributes & kDirectory) != 0; }
  bool NoFatChain() const { return (streamFlags & kNoFatChain) != 0; }
};

// Reads a directory one entry at a time, so it can be fed in pieces of any
// size. A set is complete when its secondary count is used up; one that a
// primary entry or the end interrupts is dropped with its reason and the
// interrupting entry read afresh. A set whose entries disagree on being in
// use (a crash while deleting, or a new set written over part of an old one)
// is taken only when its checksum says the entries belong together.
class ExfatEntrySetDecoder {
 public:
  enum class Result : uint8_t {
    None,     // nothing to take yet
    FileSet,  // `out` holds a complete set
    End,      // the directory ends here
  };

  // Refused sets go to `diagnostics` when given.
  explicit ExfatEntrySetDecoder(ParseDiagnostics* diagnostics = nullptr) : diagnostics_(diagnostics) {}

  // `entry` is one 32-byte entry; its view's origin is its device offset.
  Result Feed(const ByteView& entry, ExfatFileSet& out);

 private:
  static constexpr size_t kMaxNameUnits = 255;

  void Start(const ByteView& entry);
  Result TakeSecondary(const ByteView& entry, ExfatFileSet& out);
  Result Complete(ExfatFileSet& out);
  void Drop(std::string_view field, std::string_view reason);

  ParseDiagnostics* diagnostics_;
  bool inSet_ = false;
  bool sawStream_ = false;
  bool mixed_ = false;  // some entries in use, others not
  uint8_t remaining_ = 0;
  uint8_t nameLength_ = 0;
  uint16_t storedChecksum_ = 0;
  uint16_t checksum_ = 0;
  std::vector<uint16_t> name_;
  ExfatFileSet set_;
};

// The label of a volume-label entry (type 0x83): its characters, all of them
// non-zero, and zeros after them; at most 11, the most the format allows
// (the entry has room for 15). Nothing for any other entry.
std::optional<std::string> DecodeExfatLabel(const ByteView& entry);

// An allocation-bitmap entry (type 0x81).
struct ExfatBitmapEntry {
  bool secondFat = false;
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;
};
std::optional<ExfatBitmapEntry> DecodeExfatBitmapEntry(const ByteView& entry);

// The directory-sector test of the deep scan: from entry `startEntry` (0 to
// 15) of the 512-byte `sector`, the entries form at least one complete file
// set, with only labels between sets and nothing else before the end mark.
bool IsExfatDirectorySector(const ByteView& sector, unsigned startEntry);

// The first sector of a root directory: a volume label, the allocation
// bitmap, the up-case table, then at least one complete file set.
bool LooksLikeExfatRootSector(const ByteView& sector);

}  // namespace vorsa
