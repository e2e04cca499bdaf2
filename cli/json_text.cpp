/*
 * Turns a byte string into a quoted JSON string literal: well-formed UTF-8 sequences pass through
 * unchanged, quotes, backslashes and control bytes are escaped, and each byte that starts no
 * well-formed sequence becomes U+FFFD.
 */
#include "cli/json_text.h"

#include <cstdint>
#include <cstdio>

#include "foundation/utf16.h"

namespace vorsa::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t Utf8Length(std::string_view text) {
  size_t next = 0;
  return NextUtf8CodePoint(text, next) ? next : 0;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const char c = text[0];
    const size_t length = Utf8Length(text);
    // A malformed byte is replaced and dropped on its own, so the scan picks up again at the very
    // next byte.
    if (length == 0) {
      out += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<uint8_t>(c)));
      out += escape;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

}  // namespace vorsa::cli
