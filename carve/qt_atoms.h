// QuickTime and MP4 atom (box) types: the four-character codes carving and
// the video reassembly accept as atoms.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorsa {

// A four-character code as the big-endian 32-bit value it is stored as.
constexpr uint32_t FourCc(std::string_view code) {
  return uint32_t{static_cast<uint8_t>(code[0])} << 24 | uint32_t{static_cast<uint8_t>(code[1])} << 16 |
         uint32_t{static_cast<uint8_t>(code[2])} << 8 | uint32_t{static_cast<uint8_t>(code[3])};
}

// True for the 45 atom types of the known table, and for any other code
// whose four characters are ASCII letters or digits.
bool IsQtAtomType(uint32_t type);

}  // namespace vorsa
