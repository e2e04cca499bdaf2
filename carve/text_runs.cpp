#include "carve/text_runs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorsa {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF"sv;
constexpr std::string_view kUtf16Mark = "\xFF\xFE"sv;
constexpr size_t kSector = 512;
// The last bytes of a sector that say whether a text goes on past it.
constexpr size_t kEndBytes = 16;
// Of a text's first bytes at least one in this many is a letter or a digit:
// a sector of blanks or of punctuation is padding, not a text.
constexpr size_t kWordShare = 4;
// Text followed in its sector by bytes that are not text starts a run only
// with this many line breaks: a file's last lines, not a string in a binary.
constexpr size_t kFewestSlackLines = 2;
// Lines looked at for a shape, and how many a shape needs.
constexpr size_t kShapeLines = 12;
constexpr size_t kFewestShapeLines = 3;

constexpr TypeId kHeaderType = 165;
constexpr TypeId kCType = 166;
constexpr TypeId kCppType = 167;
constexpr TypeId kJavaType = 168;
constexpr TypeId kPhpType = 169;
constexpr TypeId kJavaScriptType = 170;
constexpr TypeId kCssType = 171;

bool IsWordByte(uint8_t c) { return std::isalnum(c) != 0 || c >= 0x80; }

// Bytes from `from` are text for at least kShortestTextRun bytes: up to the
// sector's end, up to zeros that run to its end (a file's last sector), or
// for at least two lines before bytes that are not text (the slack a
// cluster kept behind a small file's last line).
bool IsNarrowTextSector(const ByteView& s, size_t from) {
  size_t at = from;
  size_t words = 0;
  size_t breaks = 0;
  bool slack = false;
  while (at < s.size()) {
    const uint8_t c = s.U8(at);
    if (c == 0) break;
    if (c >= 0x80) {
      const int length = MultiByteText(s, at);
      if (length < 0) {  // a character the next sector finishes
        at = s.size();
        break;
      }
      if (length == 0) {
        slack = true;
        break;
      }
      ++words;
      at += static_cast<size_t>(length);
      continue;
    }
    if (!IsNarrowText(c)) {
      slack = true;
      break;
    }
    words += IsWordByte(c);
    breaks += c == '\n';
    ++at;
  }
  const size_t text = at - from;
  if (text < kShortestTextRun || words * kWordShare < text) return false;
  if (slack) return breaks >= kFewestSlackLines;
  for (; at < s.size(); ++at)
    if (s.U8(at) != 0) return false;
  return true;
}

bool IsWideTextSector(const ByteView& s, size_t from) {
  size_t at = from;
  size_t words = 0;
  for (; at + 1 < s.size(); at += 2) {
    const uint16_t unit = s.U16(at);
    if (unit == 0) break;
    if (!IsWideText(unit)) return false;
    words += unit >= 0x80 || IsWordByte(static_cast<uint8_t>(unit));
  }
  const size_t text = at - from;
  for (; at < s.size(); ++at)
    if (s.U8(at) != 0) return false;
  return text >= kShortestTextRun && words * 2 * kWordShare >= text;
}

// ---- Shapes.

// The text's first whole lines, as 8-bit text (a UTF-16 text's ASCII).
std::vector<std::string> FirstLines(const ByteView& start, bool wide) {
  std::string text;
  const size_t unit = wide ? 2 : 1;
  for (size_t at = 0; at + unit <= start.size(); at += unit) {
    const uint16_t c = wide ? start.U16(at) : start.U8(at);
    if (c == 0) break;
    text += c < 0x80 ? static_cast<char>(c) : '\x80';
  }
  // The last line may be cut by the bytes at hand, unless the text ends there.
  const bool whole = text.size() < start.size() / unit;
  std::vector<std::string> lines;
  size_t begin = 0;
  while (lines.size() < kShapeLines) {
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      if (whole && begin < text.size()) lines.push_back(text.substr(begin));
      break;
    }
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    begin = end + 1;
  }
  std::erase_if(lines, [](const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; });
  return lines;
}

bool Has(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

bool AnyStartsWith(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    const size_t first = l.find_first_not_of(" \t");
    return first != std::string::npos && std::string_view(l).substr(first).starts_with(prefix);
  });
}

bool Digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = 0; i < count; ++i)
    if (std::isdigit(static_cast<unsigned char>(s[at + i])) == 0) return false;
  return true;
}

// A line a logger writes: a date (2024-05-01, 2024/05/01, "May  1") or a
// time (12:34:56) first, perhaps inside a bracket.
bool StartsWithTime(std::string_view line) {
  size_t at = line.find_first_not_of(" [(");
  if (at == std::string_view::npos) return false;
  if (Digits(line, at, 4) && at + 4 < line.size() && (line[at + 4] == '-' || line[at + 4] == '/') &&
      Digits(line, at + 5, 2))
    return true;
  if (Digits(line, at, 2) && at + 2 < line.size() && line[at + 2] == ':' && Digits(line, at + 3, 2)) return true;
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string_view word = line.substr(at, 3);
  if (std::find(kMonths.begin(), kMonths.end(), word) == kMonths.end() || at + 3 >= line.size() || line[at + 3] != ' ')
    return false;
  at = line.find_first_not_of(' ', at + 3);
  return at != std::string_view::npos && std::isdigit(static_cast<unsigned char>(line[at])) != 0 &&
         line.find(':', at) != std::string_view::npos;
}

// Separators outside double quotes.
size_t Fields(std::string_view line, char separator) {
  size_t count = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    count += !quoted && c == separator;
  }
  return count;
}

// Rows of one separator count, the same in every line: two or more, or one
// with no blank behind it (prose puts one after every comma).
bool IsCsv(const std::vector<std::string>& lines) {
  if (lines.size() < kFewestShapeLines) return false;
  for (char separator : {',', ';', '\t'}) {
    const size_t fields = Fields(lines.front(), separator);
    if (fields == 0 || !std::all_of(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return Fields(l, separator) == fields; }))
      continue;
    const std::string spaced{separator, ' '};
    if (fields >= 2 || separator == '\t' || !Has(lines, spaced)) return true;
  }
  return false;
}

bool IsLog(const std::vector<std::string>& lines) {
  if (lines.size() < kFewestShapeLines) return false;
  const auto timed = static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return StartsWithTime(l);
  }));
  return timed * 3 >= lines.size() * 2;
}

// "name {" on a line of its own and "property: value;" lines.
bool IsCss(const std::vector<std::string>& lines) {
  bool rule = false;
  bool declaration = false;
  for (const std::string& l : lines) {
    const size_t open = l.find('{');
    if (open != std::string::npos && open > 0 && l.find_first_of(";()") == std::string::npos) rule = true;
    const size_t colon = l.find(':');
    if (colon != std::string::npos && l.find(';') > colon && l.find('(') == std::string::npos &&
        l.find_first_not_of(" \t") < colon) {
      const size_t first = l.find_first_not_of(" \t");
      const std::string_view property = std::string_view(l).substr(first, colon - first);
      declaration = declaration || property.find_first_not_of("abcdefghijklmnopqrstuvwxyz-: \t") == std::string::npos;
    }
  }
  return rule && declaration;
}

std::optional<TypeId> SourceType(const std::vector<std::string>& lines) {
  if (AnyStartsWith(lines, "<?php")) return kPhpType;
  const bool preprocessor = AnyStartsWith(lines, "#include") || AnyStartsWith(lines, "#define") ||
                            AnyStartsWith(lines, "#ifndef") || AnyStartsWith(lines, "#pragma");
  if (preprocessor) {
    if (Has(lines, "std::") || Has(lines, "namespace ") || AnyStartsWith(lines, "class ") ||
        AnyStartsWith(lines, "template") || Has(lines, "#include <iostream>"))
      return kCppType;
    if (AnyStartsWith(lines, "#pragma once") || AnyStartsWith(lines, "#ifndef")) return kHeaderType;
    return kCType;
  }
  if ((AnyStartsWith(lines, "package ") && Has(lines, ";")) || AnyStartsWith(lines, "import java") ||
      AnyStartsWith(lines, "public class ") || AnyStartsWith(lines, "public final class "))
    return kJavaType;
  const bool script = AnyStartsWith(lines, "function ") || Has(lines, "=> {") || Has(lines, "console.log(") ||
                      Has(lines, "document.") || AnyStartsWith(lines, "'use strict'") ||
                      AnyStartsWith(lines, "\"use strict\"") || Has(lines, "module.exports") ||
                      AnyStartsWith(lines, "const ") || AnyStartsWith(lines, "let ");
  if (script && Has(lines, ";") && (Has(lines, "{") || Has(lines, "=")) && Has(lines, "("))
    return kJavaScriptType;
  if (IsCss(lines)) return kCssType;
  return std::nullopt;
}

}  // namespace

bool IsTextRunType(TypeId type) {
  return type == kPlainTextType || type == kCsvType || type == kLogType || (type >= kHeaderType && type <= kCssType);
}

bool IsNarrowText(uint8_t c) { return (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

int MultiByteText(const ByteView& bytes, size_t at) {
  const uint8_t lead = bytes.U8(at);
  int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  const bool gbk = lead >= 0xA1 && lead <= 0xFE;
  if (length == 0 && !gbk) return 0;
  if (!bytes.Has(at, std::max(length, 2))) return -1;
  for (int i = 1; i < length; ++i)
    if ((bytes.U8(at + static_cast<size_t>(i)) & 0xC0) != 0x80) length = 0;
  if (length > 0) return length;
  const uint8_t trail = bytes.U8(at + 1);
  return gbk && trail >= 0xA1 && trail <= 0xFE ? 2 : 0;
}

bool IsWideText(uint16_t unit) {
  if (unit < 0x80) return IsNarrowText(static_cast<uint8_t>(unit));
  return (unit >= 0xA0 && unit < 0x250) || (unit >= 0x370 && unit < 0x530) || (unit >= 0x2000 && unit < 0x2070) ||
         (unit >= 0x3000 && unit < 0xA000) || (unit >= 0xAC00 && unit < 0xD7A4) || (unit >= 0xFF00 && unit < 0xFFF0);
}

uint16_t NarrowCharacterKind(uint8_t c, int length) {
  if (length > 1) return static_cast<uint16_t>(0x80 << (std::min(length, 4) - 1));  // bits 8 to 10
  if (std::islower(c) != 0) return 1 << 0;
  if (std::isupper(c) != 0) return 1 << 1;
  if (std::isdigit(c) != 0) return 1 << 2;
  if (c == ' ' || c == '\t') return 1 << 3;
  if (c == '.' || c == ',') return 1 << 4;
  if (std::string_view(";:!?'\"-()").find(static_cast<char>(c)) != std::string_view::npos) return 1 << 5;
  if (c >= 0x20) return 1 << 6;
  return 1 << 7;
}

uint16_t WideCharacterKind(uint16_t unit) {
  if (unit < 0x80) return NarrowCharacterKind(static_cast<uint8_t>(unit), 1);
  if (unit < 0x2000) return 1 << 8;  // Latin, Greek and Cyrillic: two bytes in UTF-8
  if (unit < 0x3000) return 1 << 11;
  if (unit < 0xAC00) return 1 << 9;  // CJK: three bytes in UTF-8
  if (unit < 0xFF00) return 1 << 12;
  return 1 << 13;
}

bool StartsTextRun(std::span<const uint8_t> sector, bool afterText) {
  if (sector.size() < kSector) return false;
  const ByteView s(sector.first(kSector));
  // The first byte decides for almost every sector that is not text.
  const uint8_t first = s.U8(0);
  if (first == 0xFF) return s.Matches(0, kUtf16Mark) && IsWideTextSector(s, kUtf16Mark.size());
  if (first == 0xEF && s.Matches(0, kUtf8Mark)) return IsNarrowTextSector(s, kUtf8Mark.size());
  if (afterText || (!IsNarrowText(first) && first < 0x80)) return false;
  return IsNarrowTextSector(s, 0);
}

bool EndsInText(std::span<const uint8_t> sector) {
  if (sector.size() < kEndBytes) return false;
  const ByteView end(sector.last(kEndBytes));
  // A character the bytes before began: its continuation bytes come first.
  size_t at = 0;
  while (at < 3 && end.U8(at) >= 0x80 && end.U8(at) < 0xC0) ++at;
  while (at < end.size()) {
    const uint8_t c = end.U8(at);
    if (c < 0x80) {
      if (!IsNarrowText(c)) return false;
      ++at;
      continue;
    }
    const int length = MultiByteText(end, at);
    if (length < 0) return true;  // the next sector finishes it
    if (length == 0) return false;
    at += static_cast<size_t>(length);
  }
  return true;
}

TypeId TextTypeByShape(const ByteView& start, bool wide) {
  const std::vector<std::string> lines = FirstLines(start, wide);
  if (const std::optional<TypeId> source = SourceType(lines)) return *source;
  if (IsLog(lines)) return kLogType;
  if (IsCsv(lines)) return kCsvType;
  return kPlainTextType;
}

}  // namespace vorsa
