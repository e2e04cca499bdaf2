/*
 * Decodes and range-checks an NTFS boot sector into NtfsBoot. DecodeNtfsBoot rules out non-NTFS
 * sectors, reads every field, and derives cluster, file record and index block sizes through
 * SectorsPerCluster and NtfsRecordSizeFromCode. All of them are judged in one StructureCheck, and
 * the byte sizes are stored only once it passes.
 */
#include "layout/ntfs_boot.h"

#include "layout/boot_common.h"

namespace vorsa {
namespace {

constexpr uint64_t kSmallestRecord = 256;
constexpr uint64_t kLargestRecord = 65536;
constexpr uint64_t kLargestCluster = 2 * 1024 * 1024;

// File records and index blocks both must pass this; a code that NtfsRecordSizeFromCode maps to 0
// fails the lower bound.
bool IsRecordSize(uint64_t bytes) { return bytes >= kSmallestRecord && bytes <= kLargestRecord && IsPowerOfTwo(bytes); }

// Sectors per cluster: 1 to 128 directly; since Windows 10 also 2^n for n
// from 8 up, stored as the negated exponent (0xF8 for 256 sectors).
uint64_t SectorsPerCluster(uint8_t code) {
  // Codes 0 to 0x80 are the count itself; a 0 makes clusterCount 0 later and fails that check.
  if (code <= 0x80) return code;
  const unsigned shift = 256u - code;
  // Example: 0xF8 gives shift 8, so 256 sectors. Codes 0x81 to 0xE0 give a shift of 32 or more and
  // yield 0, ending in the same failed cluster-count check.
  return shift < 32 ? uint64_t{1} << shift : 0;
}

}  // namespace

uint64_t NtfsRecordSizeFromCode(uint8_t code, uint64_t clusterBytes) {
  const auto value = static_cast<int8_t>(code);
  // The byte is read as signed: 1 to 127 counts clusters, so 0x02 with 4096-byte clusters gives
  // 8192 bytes.
  if (value > 0) return static_cast<uint64_t>(value) * clusterBytes;
  // -1 to -31 is a power of two in bytes: 0xF6 is -10, giving 1024; zero and -32 to -128 return 0.
  if (value < 0 && value >= -31) return uint64_t{1} << -value;
  return 0;
}

Parsed<NtfsBoot> DecodeNtfsBoot(ByteView sector, uint64_t deviceOffset) {
  // exFAT sectors also carry the 55 AA signature, so exFAT's name is ruled out first.
  if (!HasBootSignature(sector) || sector.Matches(3, "EXFAT   ")) return NotThis{};
  // FAT boot sectors keep their table count where NTFS has a zero.
  if (!sector.Matches(3, "NTFS    ") && sector.U8(16) != 0) return NotThis{};

  ByteCursor c(sector);
  NtfsBoot b;
  b.jump = c.U8At(0, "jump");
  b.nop = c.U8At(2, "jump");
  b.bytesPerSector = c.U16At(11, "bytes per sector");
  const uint8_t clusterCode = c.U8At(13, "sectors per cluster");
  b.media = c.U8At(21, "media descriptor");
  b.sectorsPerTrack = c.U16At(24, "sectors per track");
  b.heads = c.U16At(26, "heads");
  b.totalSectors = c.U64At(40, "total sectors");
  b.mftCluster = c.U64At(48, "MFT cluster");
  b.mftMirrorCluster = c.U64At(56, "MFT mirror cluster");
  const uint8_t recordCode = c.U8At(64, "clusters per file record");
  const uint8_t indexCode = c.U8At(68, "clusters per index block");
  b.serial = c.U64At(72, "serial number");

  const uint64_t sectorsPerCluster = SectorsPerCluster(clusterCode);
  const uint64_t clusterBytes = sectorsPerCluster * b.bytesPerSector;
  const uint64_t recordBytes = NtfsRecordSizeFromCode(recordCode, clusterBytes);
  const uint64_t indexBytes = NtfsRecordSizeFromCode(indexCode, clusterBytes);
  // Every division below is by a value that may still be 0 here: the checks
  // run in one block, after all of them are computed.
  const uint64_t clusterSectors = b.bytesPerSector != 0 ? clusterBytes / b.bytesPerSector : 0;
  const uint64_t clusterCount = clusterSectors != 0 ? b.totalSectors / clusterSectors : 0;

  StructureCheck check("NTFS boot sector", deviceOffset);
  check.Fields(c)
      .Require(IsLogicalSectorSize(b.bytesPerSector), 11, "bytes per sector", "not 512, 1024, 2048 or 4096")
      .Require(IsPowerOfTwo(sectorsPerCluster), 13, "sectors per cluster", "not a power of two")
      .Require(clusterBytes <= kLargestCluster, 13, "sectors per cluster", "clusters above 2 MiB")
      .Require(IsRecordSize(recordBytes), 64, "clusters per file record", "not a power of two from 256 to 65536 bytes")
      .Require(IsRecordSize(indexBytes), 68, "clusters per index block", "not a power of two from 256 to 65536 bytes")
      .Require(clusterCount != 0, 40, "total sectors", "smaller than one cluster")
      .Require(b.totalSectors < (uint64_t{1} << 48), 40, "total sectors", "beyond any disk");
  if (check.failed()) return std::move(check).damage();
  // These narrowings fit in 32 bits because the checks cap clusters at 2 MiB and records at 65536
  // bytes.
  b.clusterBytes = static_cast<uint32_t>(clusterBytes);
  b.recordBytes = static_cast<uint32_t>(recordBytes);
  b.indexBlockBytes = static_cast<uint32_t>(indexBytes);
  return b;
}

}  // namespace vorsa
