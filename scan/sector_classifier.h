// The sector classifier of the deep scan: which metadata structure, if any,
// a sector that starts no file is the first sector of.
//
// Every sector of a device comes through here, so each test reads fixed
// offsets of the 512 bytes and gives up at the first byte that does not
// fit; the boot-sector tests, which decode the whole sector, run only for the
// one sector in 65536 of random data that ends in 55 AA.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "carve/file_types.h"

namespace vorsa {

// The kinds of sector the classifier reports (TypeIds 221 to 236).
enum SectorKind : uint8_t {
  kKindMbr = 221,             // a partition table at sector 0
  kKindEbr = 222,             // a partition table anywhere else
  kKindNtfsBoot = 223,
  kKindFileRecord = 224,      // an NTFS file record
  kKindIndexRecord = 225,     // an NTFS index record ("INDX")
  kKindFat16Boot = 226,      // a FAT12 or FAT16 boot sector
  kKindFat16Table = 227,      // named, never reported
  kKindFat32Boot = 228,
  kKindFat32Table = 229,      // named, never reported
  kKindFat32Info = 230,       // named, never reported
  kKindFatDirectory = 231,    // the first sector of a FAT folder: "." and ".."
  kKindFatRoot = 232,         // the first sector of a FAT root folder: a bare volume label
  kKindExfatBoot = 233,
  kKindExfatRoot = 234,       // the first sector of an exFAT root folder
  kKindExfatDirectory = 235,  // an exFAT folder sector holding whole file entry sets
  kKindGptHeader = 236,       // "EFI PART" at sector 1
};

constexpr bool IsSectorKind(TypeId kind) { return kind >= kKindMbr && kind <= kKindGptHeader; }

// The kind of the 512-byte `sector` found at absolute sector number `number`;
// nothing when it is no structure the scan keeps (or shorter than a sector).
// A sector that ends in 55 AA is a boot sector or a partition table or
// nothing: no other test is tried on it.
std::optional<SectorKind> ClassifySector(std::span<const uint8_t> sector, uint64_t number);

}  // namespace vorsa
