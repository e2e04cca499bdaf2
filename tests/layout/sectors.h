// Sectors written by the real tools (tests/fixtures/boot_sectors.sh), and
// what blkid says of their volumes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/byte_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa::test {

inline std::filesystem::path BootSectorFolder() { return Fixture("boot_sectors.sh", "boot_sectors"); }

inline std::vector<uint8_t> MadeSectors(const std::string& name) { return ReadFile(BootSectorFolder() / name); }

// KEY=value lines of `blkid -p -o export`.
inline std::map<std::string, std::string> BlkidOf(const std::string& name) {
  const std::vector<uint8_t> bytes = ReadFile(BootSectorFolder() / (name + ".blkid"));
  std::map<std::string, std::string> values;
  std::string line;
  for (uint8_t b : bytes) {
    if (b != '\n') {
      line += static_cast<char>(b);
      continue;
    }
    if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    line.clear();
  }
  return values;
}

// `sector` with `bytes` written at `offset`.
inline std::vector<uint8_t> Patched(std::vector<uint8_t> sector, size_t offset, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), sector.begin() + static_cast<std::ptrdiff_t>(offset));
  return sector;
}

inline ByteView ViewOf(const std::vector<uint8_t>& bytes) { return ByteView(bytes.data(), bytes.size()); }

}  // namespace vorsa::test
