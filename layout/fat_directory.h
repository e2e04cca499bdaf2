// FAT12/16/32 directory entries: 8.3 entries and the long-name entries
// before them, live and deleted.
//
// Short entry (offsets in bytes):         Long-name entry (attribute 0x0F):
//    0 u8[8] name; 0xE5 deleted, 0x05        0 u8   ordinal 1..20; 0x40 marks the last
//            stands for a leading 0xE5,             part, which comes first on disk;
//            0x00 ends the directory                0xE5 once deleted
//    8 u8[3] extension                       1 u16[5] characters 1..5
//   11 u8    attributes: 0x01 read-only,    11 u8   attribute 0x0F
//            0x02 hidden, 0x04 system,      12 u8   0
//            0x08 volume label, 0x10        13 u8   checksum of the short name
//            directory, 0x20 archive        14 u16[6] characters 6..11
//   12 u8    0x08: name in lower case,      26 u16  0
//            0x10: extension in lower case  28 u16[2] characters 12..13
//   13 u8    creation time, tens of ms
//   14 u16   creation time   16 u16 creation date   18 u16 access date
//   20 u16   first cluster, high word (FAT32 only)
//   22 u16   modification time   24 u16 modification date
//   26 u16   first cluster, low word      28 u32 size in bytes
//
// Dates: year - 1980 in bits 9..15, month 5..8, day 0..4. Times: hour in
// bits 11..15, minute 5..10, seconds / 2 in 0..4.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/byte_view.h"
#include "foundation/file_node.h"
#include "foundation/parse_result.h"

namespace vorsa {

inline constexpr size_t kFatEntryBytes = 32;

namespace fat_attr {
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolumeLabel = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kLongName = 0x0F;
}  // namespace fat_attr

// One short entry with the name it goes by.
struct FatDirEntry {
  std::string name;        // the long name when one belongs to the entry, else the 8.3 name
  bool deleted = false;
  bool longName = false;   // the name came from long-name entries
  uint8_t attributes = 0;
  uint32_t firstCluster = 0;  // FAT32: both words, 28 bits; FAT12/16: the low word
  uint32_t size = 0;
  PackedTime created = 0;   // 0 when the entry carries no date
  PackedTime modified = 0;
  uint64_t deviceOffset = 0;  // of the short entry, from its view's origin

  bool IsFolder() const { return (attributes & fat_attr::kDirectory) != 0; }
  // A folder's own "." or "..": a short entry of a folder (a long name of
  // "." or ".." is some file's hostile name).
  bool IsDotEntry() const { return !longName && IsFolder() && (name == "." || name == ".."); }
};

// Reads a directory one 32-byte entry at a time, so a directory can be fed in
// pieces of any size (a cluster, a run of clusters). Long-name entries are
// gathered until their short entry comes; they name it only when they are
// complete and their checksum matches its 8.3 name. Entries that belong to no
// short entry are skipped with their reason, and reading goes on.
class FatEntryDecoder {
 public:
  enum class Result : uint8_t {
    None,   // nothing to take yet (a long-name part, a skipped entry)
    Entry,  // `out` holds a file or folder entry (also "." and "..")
    Label,  // `out.name` holds the volume label
    End,    // the directory ends here; later entries are never used
  };

  // `fat32` says whether the high word of the first cluster counts. Refused
  // entries go to `diagnostics` when given.
  explicit FatEntryDecoder(bool fat32, ParseDiagnostics* diagnostics = nullptr)
      : fat32_(fat32), diagnostics_(diagnostics) {}

  // `entry` is one 32-byte entry; its view's origin is its device offset.
  Result Feed(const ByteView& entry, FatDirEntry& out);

 private:
  static constexpr size_t kMaxParts = 20;  // 260 characters
  static constexpr size_t kPartUnits = 13;

  struct LongName {
    std::array<uint16_t, kMaxParts * kPartUnits> units{};
    size_t parts = 0;       // parts gathered
    size_t expected = 0;    // live: the ordinal the next part must carry (0: complete)
    uint8_t checksum = 0;
    bool deleted = false;
    uint64_t deviceOffset = 0;  // of the first part
  };

  Result FeedLongName(const ByteView& entry);
  Result FeedShort(const ByteView& entry, FatDirEntry& out);
  // The long name gathered for this short entry, if it belongs to it.
  bool TakeLongName(const ByteView& entry, bool deleted, std::string& name);
  void DropLongName(std::string_view reason);
  void Skip(const ByteView& entry, uint64_t field, std::string_view fieldName, std::string_view reason) const;

  bool fat32_;
  ParseDiagnostics* diagnostics_;
  LongName pending_;
};

// The "." and ".." entries a subdirectory starts with: the clusters they
// name. Nothing when `bytes` does not start with both.
struct DotEntries {
  uint32_t self = 0;
  uint32_t parent = 0;  // 0 for the root
};
std::optional<DotEntries> DecodeDotEntries(const ByteView& bytes, bool fat32);

// Whether the 512-byte `sector` is a piece of a FAT directory: every entry
// up to the end mark reads as an entry or a complete long name, with at
// least two files, folders or labels among them, and nothing but zeros after
// the end mark. What the deep scan's own test (a folder's first sector)
// misses: the later clusters of a folder, which a card's files surround.
bool HoldsFatDirectoryEntries(const ByteView& sector);

// Whether an 11-byte short name holds a control byte (a first byte of 0x05
// stands for 0xE5 and is none). No tool writes one: a volume's own folders
// keep such an entry, as a file under a strange name, but bytes are not taken
// for a folder's entries on its account.
bool HoldsControlByte(std::span<const uint8_t> name11);

// The checksum long-name entries carry of their 11-byte short name.
uint8_t ShortNameChecksum(std::span<const uint8_t> name11);

// The 8.3 name as shown: the name bytes without trailing blanks, then "." and
// the extension when there is one, each part in lower case when the entry
// says so. A deleted entry's lost first byte shows as "!". Bytes above 0x7F
// are in the code page of the system that wrote them, taken as GBK.
std::string ShortName(std::span<const uint8_t> entry);

// Eleven blank-padded bytes in the writer's code page (a label, an 8.3 part).
std::string OemText(std::span<const uint8_t> bytes);

// A DOS date and time as PackedTime; 0 when the date is 0 (not recorded).
PackedTime DosTime(uint16_t date, uint16_t time);

}  // namespace vorsa
