// The member lists of ZIP and RAR archives that the preview shows.
#pragma once

#include <string>

#include "carve/file_types.h"
#include "foundation/byte_view.h"

namespace vorsa {

// Listings hold at most this many UTF-16 units.
inline constexpr size_t kListingUnits = 8192;

// The members of the ZIP (61) or RAR 1.5-4 (62) archive at the start of
// `span`: the language text "ZipDetail", then a line per member with its
// compression ratio, modification time and name, aligned:
//   "47%     2024-03-01 09:30   report.doc\r\n"
// Members that are empty, compress below 1 % or (in RAR) carry 64-bit sizes
// are left out. Empty when the span holds no such archive.
std::string ArchiveListing(ByteView span, TypeId typeId);

}  // namespace vorsa
