/*
 * Formats byte and sector counts as size text for messages and device lists.
 */
#include "foundation/size_text.h"

#include <cstdio>

namespace vorsa {

std::string SizeText(uint64_t bytes) {
  struct Unit {
    double size;
    const char* format;
  };
  static constexpr Unit kUnits[] = {
      {1024.0 * 1024.0 * 1024.0, "%.2f(GB)"},
      {1024.0 * 1024.0, "%.2f(MB)"},
      {1024.0, "%.2f(KB)"},
  };
  char text[64];
  const double value = static_cast<double>(bytes);
  for (const Unit& unit : kUnits) {
    // For example, 2000 bytes is above 1228.8 and prints "1.95(KB)", while 1000 bytes passes every
    // unit and prints "1000(B)".
    if (value > unit.size * 1.2) {
      std::snprintf(text, sizeof text, unit.format, value / unit.size);
      return text;
    }
  }
  std::snprintf(text, sizeof text, "%llu(B)", static_cast<unsigned long long>(bytes));
  return text;
}

std::string SectorSizeText(uint64_t sectors) {
  const uint64_t mib = sectors / 2048;
  char text[64];
  // mib is already truncated, so 3000 sectors gives "1.00(MB)". 4194304 sectors is 2048 MiB, which
  // prints "2.00(GB)".
  if (sectors <= 0x1FFFFF) std::snprintf(text, sizeof text, "%.2f(MB)", static_cast<double>(mib));
  else if (mib >= (1ULL << 20)) std::snprintf(text, sizeof text, "%.2f(TB)", static_cast<double>(mib / 1024) / 1024.0);
  else std::snprintf(text, sizeof text, "%.2f(GB)", static_cast<double>(mib) / 1024.0);
  return text;
}

}  // namespace vorsa
