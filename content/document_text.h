// Texts made from documents for the user: the short name a carved document
// gets, and the text its preview shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "carve/file_types.h"
#include "foundation/byte_view.h"

namespace vorsa {

// Name texts hold at most this many characters.
inline constexpr size_t kNameTextLength = 48;

// A name of 1 to 48 characters from the first words of the document in
// `span`, for Word (36), Excel (87), PowerPoint (90) and Office 2007 (37,
// 38, 89) documents; empty when there is none.
std::string DocumentNameText(ByteView span, TypeId typeId);

// The preview text of a document (those types) or the member list of an
// archive (61 ZIP, 62 RAR); empty when there is none.
std::string DocumentPreviewText(ByteView span, TypeId typeId);

// `text` made fit for a file name: of its first 128 characters, controls,
// the characters Windows forbids in names (" * / : < > ? \ |) and everything
// beyond ASCII except CJK ideographs (U+4E00..U+9FA5) become blanks; runs of
// blanks become one, and at most 48 characters are kept.
std::string SanitizeNameText(std::string_view text);

}  // namespace vorsa
