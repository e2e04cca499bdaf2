#pragma once

#include <cstdint>
#include <string>

namespace vorsa {

// Byte count for messages: the next unit is used once the value exceeds 1.2 of
// it, so 1.1 MiB reads "1126.40(KB)" and 1.3 MiB "1.30(MB)".
std::string SizeText(uint64_t bytes);

// Size of a device or partition of `sectors` 512-byte sectors: whole MiB as
// "%.2f(MB)" up to 0x1FFFFF sectors, whole GiB / 1024 as "%.2f(TB)" from
// 2^20 MiB on, whole MiB / 1024 as "%.2f(GB)" between.
std::string SectorSizeText(uint64_t sectors);

}  // namespace vorsa
