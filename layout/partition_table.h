// Partition tables: the MBR and its extended boot records, and GPT.
//
// MBR / EBR sector (offsets in bytes, little-endian):
//   446  four 16-byte entries:
//          0  u8   boot indicator (0 or 80)
//          1  u8[3] CHS start (ignored)     4  u8  partition type
//          5  u8[3] CHS end (ignored)       8  u32 first sector, relative
//         12  u32  sector count
//   510  u16  AA55
// The start of a primary entry counts from the disk's start; in an EBR the
// data partition's start counts from that EBR, and the link to the next EBR
// from the start of the extended partition.
//
// GPT header (sector 1, a backup in the disk's last sector):
//     0  "EFI PART"      8  u32 revision      12  u32 header size (92..512)
//    16  u32 CRC-32 of the header (taken with this field zero)
//    24  u64 this header's sector             32  u64 the other header's sector
//    40  u64 first usable sector              48  u64 last usable sector
//    56  GUID of the disk                     72  u64 first sector of the entries
//    80  u32 number of entries                84  u32 size of one entry (128·2^n)
//    88  u32 CRC-32 of the entry array
// GPT entry: 0 type GUID (all zero: unused), 16 unique GUID, 32 u64 first
// sector, 40 u64 last sector (inclusive), 48 u64 attributes, 56 UTF-16LE name
// of 36 units.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

inline constexpr size_t kMbrEntryOffset = 446;
inline constexpr size_t kMbrEntryBytes = 16;
inline constexpr size_t kMbrEntries = 4;

struct MbrEntry {
  uint8_t bootIndicator = 0;
  uint8_t type = 0;
  uint32_t relativeStart = 0;
  uint32_t sectorCount = 0;

  // 05, 0F and 85 link to a chain of extended boot records.
  bool IsExtended() const { return type == 0x05 || type == 0x0F || type == 0x85; }
  bool IsGptProtective() const { return type == 0xEE; }
};

// One 16-byte entry. NotThis for an unused entry (type 0 or no sectors);
// damaged when the boot indicator is neither 0 nor 80 or the start is 0.
Parsed<MbrEntry> DecodeMbrEntry(ByteView entry, uint64_t deviceOffset = 0);

// The four entry slots of an MBR or EBR sector, each as DecodeMbrEntry gives
// it. NotThis without the 55 AA signature.
struct PartitionSector {
  std::array<Parsed<MbrEntry>, kMbrEntries> entries{NotThis{}, NotThis{}, NotThis{}, NotThis{}};
};
Parsed<PartitionSector> DecodePartitionSector(ByteView sector, uint64_t deviceOffset = 0);

using Guid = std::array<uint8_t, 16>;
// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7": the first three fields are stored
// little-endian, the last two as bytes.
std::string GuidText(const Guid& guid);

struct GptHeader {
  uint64_t currentLba = 0;
  uint64_t backupLba = 0;
  uint64_t firstUsableLba = 0;
  uint64_t lastUsableLba = 0;
  Guid diskGuid{};
  uint64_t entriesLba = 0;
  uint32_t entryCount = 0;
  uint32_t entryBytes = 0;
  uint32_t entriesCrc = 0;

  // 512-byte sectors the entry array takes.
  uint64_t EntrySectors() const { return (uint64_t{entryCount} * entryBytes + 511) / 512; }
};

// Entry arrays larger than this are refused: the usual array is 16 KiB, and
// the largest a tool writes is far below.
inline constexpr uint64_t kLargestGptEntryArray = 4 * 1024 * 1024;

// NotThis without "EFI PART"; damaged when the header's CRC does not match
// or a size or position is out of range. The header is taken from a 512-byte
// sector (4Kn disks keep it at the start of their 4096-byte sector 1).
Parsed<GptHeader> DecodeGptHeader(ByteView sector, uint64_t deviceOffset = 0);

// True when the entry array's CRC is the one the header records.
bool GptEntriesMatch(const GptHeader& header, ByteView entries);

struct GptEntry {
  Guid typeGuid{};
  Guid uniqueGuid{};
  uint64_t firstLba = 0;
  uint64_t lastLba = 0;  // inclusive
  uint64_t attributes = 0;
  std::string name;      // UTF-8

  uint64_t SectorCount() const { return lastLba - firstLba + 1; }
};

// NotThis for an unused entry (zero type GUID); damaged when it ends before
// it starts.
Parsed<GptEntry> DecodeGptEntry(ByteView entry, uint64_t deviceOffset = 0);

}  // namespace vorsa
