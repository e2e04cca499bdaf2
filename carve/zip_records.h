// The records of a ZIP archive as both of its readers walk them: carving,
// which streams an archive off the disk to find its end, and the document
// readers, which walk one held in memory for its size, kind and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "carve/file_types.h"

namespace vorsa::zip {

// Record signatures, as read little-endian.
inline constexpr uint32_t kLocalHeader = 0x04034B50;
inline constexpr uint32_t kCentralHeader = 0x02014B50;
inline constexpr uint32_t kEndRecord = 0x06054B50;
inline constexpr uint32_t kZip64EndRecord = 0x06064B50;
inline constexpr uint32_t kZip64Locator = 0x07064B50;
inline constexpr uint32_t kDataDescriptor = 0x08074B50;
inline constexpr uint32_t kSpanMarker = 0x30304B50;  // "PK00" before the first entry of a once-spanned archive

// A local entry header: general flags at 6, compressed size at 18, name
// length at 26, extra length at 28, the name at 30.
namespace local {
inline constexpr size_t kFlags = 6;
inline constexpr size_t kPackedSize = 18;
inline constexpr size_t kNameLength = 26;
inline constexpr size_t kExtraLength = 28;
inline constexpr size_t kSize = 30;
inline constexpr uint16_t kSizesFollowData = 0x0008;  // the sizes are in a descriptor after the data
}  // namespace local

// A central directory header: name, extra and comment lengths at 28, 30, 32.
namespace central {
inline constexpr size_t kNameLength = 28;
inline constexpr size_t kExtraLength = 30;
inline constexpr size_t kCommentLength = 32;
inline constexpr size_t kSize = 46;
}  // namespace central

// The end record: comment length at 20.
namespace end {
inline constexpr size_t kCommentLength = 20;
inline constexpr size_t kSize = 22;
}  // namespace end

// The kind of Office 2007 document whose package holds the entry `name`:
// a Word document (37) under "word/", a workbook (38) under "xl/", a
// presentation (89) under "ppt/"; kNoTypeId for any other entry. A package
// shows its kind by the first entry under one of these folders.
inline TypeId OfficeKindOfEntry(std::string_view name) {
  struct PartFolder {
    std::string_view prefix;
    TypeId typeId;
  };
  static constexpr PartFolder kPartFolders[] = {{"word/", 37}, {"xl/", 38}, {"ppt/", 89}};
  for (const PartFolder& folder : kPartFolders)
    if (name.starts_with(folder.prefix)) return folder.typeId;
  return kNoTypeId;
}

}  // namespace vorsa::zip
