// Text out of bytes whose encoding nobody wrote down: the preview of text
// files, the plain-text test of small files, member names in archives.
//
// Every decoder takes explicit lengths: the bytes may be a file's data with
// nothing after it, and every result is valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vorsa {

// Old 8-bit texts (text files that are not UTF-8, archive member names
// without a UTF-8 mark) are in the legacy code page, GBK unless a caller
// says otherwise: the program's texts have Chinese users.
inline constexpr const char* kDefaultLegacyCodePage = "GBK";

// `bytes` decoded from `codePage` through iconv; a byte that does not decode
// becomes U+FFFD and decoding goes on after it.
std::string DecodeLegacyText(std::span<const uint8_t> bytes, const char* codePage = kDefaultLegacyCodePage);

// True when `bytes` read as UTF-8: every lead byte has its continuation
// bytes (a character cut off by the end passes).
bool LooksLikeUtf8(std::span<const uint8_t> bytes);

// `bytes` as UTF-8, each malformed byte made U+FFFD.
std::string RepairUtf8(std::span<const uint8_t> bytes);

// UTF-8 when the bytes read as UTF-8, else the legacy code page.
std::string DecodeNarrowText(std::span<const uint8_t> bytes);

// The preview text of a text file: UTF-8 after an EF BB BF mark, UTF-16
// little-endian after FF FE and big-endian after FE FF (each up to its first
// zero unit), else UTF-8 when the bytes read as UTF-8 and the legacy code
// page when not (up to the first zero byte).
std::string PreviewTextFromBytes(std::span<const uint8_t> bytes);

// The preview's test for small files of other types: in the first `limit`
// bytes (all of them when `limit` is 0 or not below the length) every byte
// is printable ASCII, CR, LF or tab, or starts a UTF-8 character, or starts
// a GBK pair (the two bytes read little-endian lie in 0xA1A1..0xFEFE).
bool LooksLikePlainText(std::span<const uint8_t> bytes, size_t limit);

}  // namespace vorsa
