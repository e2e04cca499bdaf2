#include "scan/sector_classifier.h"

#include "device/boot_sector.h"
#include "foundation/byte_view.h"
#include "foundation/sector_range.h"
#include "layout/exfat_entry_set.h"

namespace vorsa {
namespace {

// The first four bytes read as a little-endian word.
constexpr uint32_t Tag(const char (&text)[5]) {
  return uint32_t{uint8_t(text[0])} | uint32_t{uint8_t(text[1])} << 8 | uint32_t{uint8_t(text[2])} << 16 |
         uint32_t{uint8_t(text[3])} << 24;
}

// NTFS file record header: 20 u16 offset of the first attribute, 24 u32
// bytes in use, 28 u32 bytes allocated, and the first attribute's type at 56.
// Formatters since NTFS 3.1 write 1 KiB records whose first attribute
// follows the update sequence array at 56.
constexpr uint16_t kFirstAttribute = 56;
constexpr uint32_t kRecordBytes = 1024;

bool IsFileRecordStart(const ByteView& s) {
  if (s.U16(20) != kFirstAttribute || s.U32(28) != kRecordBytes) return false;
  const uint32_t used = s.U32(24);
  if (used > kRecordBytes || used % 8 != 0) return false;
  switch (s.U32(56)) {
    case 0x10:  // $STANDARD_INFORMATION
    case 0x20:  // $ATTRIBUTE_LIST
    case 0x30:  // $FILE_NAME
    case 0x50:  // $SECURITY_DESCRIPTOR
    case 0x80:  // $DATA
    case 0xFFFFFFFF:  // no attribute: a record slot never used
      return true;
    default: return false;
  }
}

// A FAT root folder starts with the volume label entry (attribute 08),
// which carries no times, no cluster and no size; the sector's second
// entry field at 16 and the size at 28 are zero with it.
bool IsFatRootStart(const ByteView& s) {
  if (s.U32(16) != 0 || s.U32(28) != 0 || s.U8(11) != 0x08) return false;
  for (size_t i = 13; i <= 21; ++i)
    if (s.U8(i) != 0) return false;
  for (size_t i = 26; i <= 31; ++i)
    if (s.U8(i) != 0) return false;
  return true;
}

// Entry types an exFAT folder sector may begin with: a file, its stream
// extension or name (the tail of a set from the sector before), or a
// volume label, each in use or deleted.
bool StartsLikeExfatEntries(uint8_t type) {
  switch (type) {
    case 0x85: case 0xC0: case 0xC1: case 0x83:
    case 0x05: case 0x40: case 0x41: case 0x03:
      return true;
    default: return false;
  }
}

std::optional<SectorKind> ClassifyBootSector(std::span<const uint8_t> sector, uint64_t number) {
  if (IsNtfsBoot(sector)) return kKindNtfsBoot;
  if (IsFat16Boot(sector)) return kKindFat16Boot;
  if (IsFat32Boot(sector)) return kKindFat32Boot;
  if (IsExfatBoot(sector)) return kKindExfatBoot;
  if (IsPartitionTable(sector)) return number == 0 ? kKindMbr : kKindEbr;
  return std::nullopt;
}

}  // namespace

std::optional<SectorKind> ClassifySector(std::span<const uint8_t> bytes, uint64_t number) {
  if (bytes.size() < kSectorSize) return std::nullopt;
  const std::span<const uint8_t> sector = bytes.first(kSectorSize);
  const ByteView s(sector);
  if (s.U16(510) == 0xAA55) return ClassifyBootSector(sector, number);

  switch (s.U32(0)) {
    case Tag("FILE"):
      if (IsFileRecordStart(s)) return kKindFileRecord;
      return std::nullopt;
    case Tag(".   "):
      if (s.U32(32) == Tag("..  ")) return kKindFatDirectory;
      break;
    case Tag("INDX"): return kKindIndexRecord;
    default: break;
  }
  if (IsFatRootStart(s)) return kKindFatRoot;
  const uint8_t type = s.U8(0);
  if ((type == 0x83 || type == 0x03) && LooksLikeExfatRootSector(s)) return kKindExfatRoot;
  if (StartsLikeExfatEntries(type) && IsExfatDirectorySector(s, 0)) return kKindExfatDirectory;
  if (number == 1 && s.Matches(0, "EFI PART")) return kKindGptHeader;
  return std::nullopt;
}

}  // namespace vorsa
