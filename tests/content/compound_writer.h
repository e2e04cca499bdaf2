// A small compound file writer for the tests: the files the real tools write
// cannot show damage, version 4 sectors or hand-made piece tables, so the
// tests build such files themselves and then break them on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorsa::test {

struct CompoundEntry {
  std::string name;  // bytes become UTF-16 units one each ("\x05Summary..." works)
  std::vector<uint8_t> data;
  bool storage = false;
  std::vector<CompoundEntry> children;  // a storage's entries
};

struct CompoundOptions {
  uint32_t sectorShift = 9;  // 12 for version 4
  bool fatAtEnd = false;     // the FAT's sectors after every other sector
};

// Where the writer put things, for tests that damage them.
struct CompoundLayout {
  uint32_t sectorSize = 512;
  std::vector<uint32_t> fatSectors;
  uint32_t directorySector = 0;
  uint32_t sectorCount = 0;  // sectors after the header

  size_t Offset(uint32_t sector) const { return (size_t{sector} + 1) * sectorSize; }
};

// A compound file whose root storage holds `entries`. Streams of fewer than
// 4096 bytes go to the mini stream. Chains are contiguous; siblings are
// linked as a list through their right links.
std::vector<uint8_t> WriteCompoundFile(const std::vector<CompoundEntry>& entries, CompoundOptions options = {},
                                       CompoundLayout* layout = nullptr);

// Little-endian stores into a byte vector, for building and damaging.
void PutU16(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

}  // namespace vorsa::test
