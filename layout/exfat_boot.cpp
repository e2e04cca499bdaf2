/*
 * Decodes and checks the exFAT boot sector, and separately verifies the boot region's checksum.
 * DecodeExfatBoot reads the fields through a ByteCursor and judges them with one StructureCheck.
 * CheckExfatBootChecksum needs the decoded sector shift to find the summed sectors and the
 * checksum sector.
 */
#include "layout/exfat_boot.h"

#include "layout/boot_common.h"

namespace vorsa {
namespace {

// 32 MiB: the largest cluster the format allows.
constexpr unsigned kLargestClusterShift = 25;
constexpr uint64_t kLargestClusterCount = 0xFFFFFFF5;
// The main boot region takes 12 sectors before the FAT may start.
constexpr uint32_t kBootRegionSectors = 24;

}  // namespace

Parsed<ExfatBoot> DecodeExfatBoot(ByteView sector, uint64_t deviceOffset) {
  if (!HasBootSignature(sector) || !sector.Matches(3, "EXFAT   ")) return NotThis{};
  ByteCursor c(sector);
  ExfatBoot b;
  b.jump = c.U8At(0, "jump");
  b.nop = c.U8At(2, "jump");
  b.volumeLength = c.U64At(72, "volume length");
  b.fatOffset = c.U32At(80, "FAT offset");
  b.fatLength = c.U32At(84, "FAT length");
  b.heapOffset = c.U32At(88, "cluster heap offset");
  b.clusterCount = c.U32At(92, "cluster count");
  b.rootCluster = c.U32At(96, "root directory cluster");
  b.serial = c.U32At(100, "serial number");
  b.flags = c.U16At(106, "volume flags");
  b.sectorShift = c.U8At(108, "bytes-per-sector shift");
  b.clusterShift = c.U8At(109, "sectors-per-cluster shift");
  b.fatCount = c.U8At(110, "number of FATs");

  // Example: 512-byte sectors (shift 9) allow a cluster shift up to 16, and 4096-byte sectors
  // (shift 12) allow one up to 13; both cases give 32 MiB clusters.
  const bool shiftsOk = b.sectorShift >= 9 && b.sectorShift <= 12 && b.clusterShift <= kLargestClusterShift - b.sectorShift;
  // Four bytes a cluster, two reserved entries first.
  const uint64_t fatBytesNeeded = (uint64_t{b.clusterCount} + 2) * 4;
  // Computed only when the shifts are valid, so a bad shift never drives the shift here; the
  // resulting zero also fails the length check. Example: 1000 clusters need 4008 bytes, so with
  // 512-byte sectors fatLength must be at least 8.
  const uint64_t fatBytes = shiftsOk ? uint64_t{b.fatLength} << b.sectorShift : 0;

  StructureCheck check("exFAT boot sector", deviceOffset);
  // Each Require names the byte offset of the field it judges, matching the layout table.
  check.Fields(c)
      .Require(b.sectorShift >= 9 && b.sectorShift <= 12, 108, "bytes-per-sector shift", "not 9 to 12")
      .Require(shiftsOk, 109, "sectors-per-cluster shift", "clusters above 32 MiB")
      .Require(b.fatCount == 1 || b.fatCount == 2, 110, "number of FATs", "not 1 or 2")
      .Require(b.fatOffset >= kBootRegionSectors, 80, "FAT offset", "inside the boot region")
      .Require(b.fatLength != 0, 84, "FAT length", "zero")
      .Require(b.clusterCount != 0 && b.clusterCount <= kLargestClusterCount, 92, "cluster count", "zero or too large")
      .Require(fatBytes >= fatBytesNeeded, 84, "FAT length", "too short for the cluster count")
      .Require(b.heapOffset >= uint64_t{b.fatOffset} + uint64_t{b.fatLength} * b.fatCount, 88, "cluster heap offset",
               "overlaps the FAT");
  if (check.failed()) return std::move(check).damage();
  return b;
}

std::optional<Damage> CheckExfatBootChecksum(ByteView region, const ExfatBoot& boot, uint64_t deviceOffset) {
  // `boot` is expected to have passed DecodeExfatBoot, which keeps the shift at 9 to 12, so a
  // sector is 512 to 4096 bytes.
  const size_t sectorBytes = size_t{1} << boot.sectorShift;
  const size_t summed = sectorBytes * (kExfatBootRegionSectors - 1);
  StructureCheck check("exFAT boot region", deviceOffset);
  // The region must hold 12 whole sectors: the 11 summed and the checksum sector.
  check.Require(region.Has(0, summed + sectorBytes), 0, "boot region", "shorter than 12 sectors");
  if (check.failed()) return std::move(check).damage();
  uint32_t sum = 0;
  for (size_t i = 0; i < summed; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;  // volume flags, percent in use
    // Rotates the 32-bit sum right by one bit, then adds the byte.
    sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + region.U8(i);
  }
  // Every 4-byte word of the twelfth sector must equal the sum, and each word that differs is
  // reported at its own offset.
  for (size_t at = summed; at < summed + sectorBytes; at += 4)
    check.Require(region.U32(at) == sum, at, "boot checksum", "does not match the boot region");
  if (check.failed()) return std::move(check).damage();
  return std::nullopt;
}

}  // namespace vorsa
