// A small volume for the parsers' fuzzers: a valid boot sector made here,
// then the fuzzer's bytes as every sector after it, so that the fuzzer's
// bytes become the FAT, the root and the data the parse reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/byte_view.h"
#include "foundation/records.h"
#include "tests/support/fake_sources.h"

namespace vorsa::test {

enum class FuzzedKind : uint8_t { Fat12, Fat16, Fat32, Exfat };

inline BootSector FuzzBootSector(FuzzedKind kind) {
  BootSector boot{};
  ByteStore b(boot);
  boot[0] = 0xEB;
  boot[1] = 0x3C;
  boot[2] = 0x90;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  if (kind == FuzzedKind::Exfat) {
    const char name[] = "EXFAT   ";
    std::copy(name, name + 8, boot.begin() + 3);
    b.Le64(72, 126);  // volume length
    b.Le32(80, 24);   // FAT offset
    b.Le32(84, 1);    // FAT length: 126 entries
    b.Le32(88, 26);   // cluster heap
    b.Le32(92, 100);  // clusters of one sector
    b.Le32(96, 2);    // root
    boot[108] = 9;
    boot[109] = 0;
    boot[110] = 1;
    return boot;
  }
  const char oem[] = "MSWIN4.1";
  std::copy(oem, oem + 8, boot.begin() + 3);
  b.Le16(11, 512);
  boot[13] = 1;      // sectors per cluster
  b.Le16(14, 1);     // reserved
  boot[16] = 2;      // FATs
  boot[21] = 0xF8;
  const char* type = "FAT12   ";
  if (kind == FuzzedKind::Fat32) {
    b.Le32(32, 300);  // total sectors
    b.Le32(36, 1);    // sectors per FAT: 126 clusters
    b.Le32(44, 2);    // root cluster
    boot[66] = 0x29;
    const char fat32[] = "FAT32   ";
    std::copy(fat32, fat32 + 8, boot.begin() + 82);
    return boot;
  }
  b.Le16(17, 16);  // root entries: one sector
  if (kind == FuzzedKind::Fat16) {
    b.Le16(19, 4200);  // 4165 clusters: FAT16
    b.Le16(22, 17);
    type = "FAT16   ";
  } else {
    b.Le16(19, 400);
    b.Le16(22, 2);
  }
  boot[38] = 0x29;
  std::copy(type, type + 8, boot.begin() + 54);
  return boot;
}

// The partition record and its device: the boot sector, then `rest`.
struct FuzzedVolume {
  FuzzedVolume(FuzzedKind kind, std::span<const uint8_t> rest) {
    part.bootSector = FuzzBootSector(kind);
    part.fsKind = kind == FuzzedKind::Exfat ? FsKind::Exfat : kind == FuzzedKind::Fat32 ? FsKind::Fat32 : FsKind::Fat16;
    part.sectorCount = 8192;
    std::vector<uint8_t> bytes(part.bootSector.begin(), part.bootSector.end());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    device = OpenSource(std::make_shared<MemorySource>(std::move(bytes)), "fuzz", part.sectorCount - 1);
  }

  PartInfo part;
  DeviceHandle device;
};

// Where the fuzzer's bytes go in a laid-out volume: the opening sectors of
// its FAT, then (FAT12 and FAT16, whose root has a place of its own) the
// root's first sector, then the clusters from cluster 2 on.
inline constexpr size_t kLaidOutFatBytes = 1024;
inline constexpr size_t kLaidOutRootBytes = 512;

// A volume of FuzzBootSector(kind) whose FAT (every copy), fixed root area
// and cluster heap start with the pieces of `input` (see above), each at the
// place the boot sector gives it; zeros elsewhere. Short inputs fill what
// they reach. A fuzzer's few kilobytes then reach the structures a walk
// reads, wherever the geometry puts them.
struct LaidOutVolume {
  LaidOutVolume(FuzzedKind kind, std::span<const uint8_t> input, uint64_t fatSector, uint32_t fatCopies,
                uint64_t fatSectors, uint64_t rootSector, uint64_t dataSector) {
    part.bootSector = FuzzBootSector(kind);
    part.fsKind = kind == FuzzedKind::Exfat ? FsKind::Exfat : kind == FuzzedKind::Fat32 ? FsKind::Fat32 : FsKind::Fat16;
    part.sectorCount = 8192;
    std::vector<uint8_t> bytes(part.bootSector.begin(), part.bootSector.end());
    auto put = [&](uint64_t sector, std::span<const uint8_t> piece) {
      const size_t at = static_cast<size_t>(sector * 512);
      if (bytes.size() < at + piece.size()) bytes.resize(at + piece.size());
      std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    };
    auto take = [&input](size_t length) {
      const std::span<const uint8_t> piece = input.first(std::min(length, input.size()));
      input = input.subspan(piece.size());
      return piece;
    };
    const std::span<const uint8_t> fat = take(std::min<uint64_t>(kLaidOutFatBytes, fatSectors * 512));
    for (uint32_t copy = 0; copy < fatCopies; ++copy) put(fatSector + copy * fatSectors, fat);
    if (rootSector != 0) put(rootSector, take(kLaidOutRootBytes));
    put(dataSector, input);
    device = OpenSource(std::make_shared<MemorySource>(std::move(bytes)), "fuzz", part.sectorCount - 1);
  }

  PartInfo part;
  DeviceHandle device;
};

}  // namespace vorsa::test
