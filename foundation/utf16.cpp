/*
 * Converts text between UTF-8 and UTF-16 where file formats need UTF-16. A strict UTF-8 decoder,
 * NextUtf8CodePoint, feeds the encoders through a wrapper that turns each malformed byte into
 * U+FFFD. A shared UTF-16 decoder joins surrogate pairs and replaces lone halves. Truncation and
 * UTF-16LE output both count a code point at or above U+10000 as two units, so the size one
 * measures matches what the other writes.
 */
#include "foundation/utf16.h"

namespace vorsa {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Emits one to four bytes by the code point's range: the lead byte carries the top bits and each
// continuation byte six more. Example: U+00E9 gives C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the UTF-8 code point at text[i], advancing i; malformed bytes give
// U+FFFD one byte at a time.
uint32_t NextCodePoint(std::string_view text, size_t& i) { return NextUtf8CodePoint(text, i).value_or(kReplacement); }

// `unitAt` hides whether units come from a uint16_t span or from byte pairs, so both public
// decoders share one pairing rule.
template <typename UnitAt>
std::string Decode(size_t count, UnitAt unitAt) {
  std::string out;
  for (size_t k = 0; k < count; ++k) {
    uint32_t unit = unitAt(k);
    // Pairs only when a low surrogate follows. Example: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (IsHighSurrogate(unit) && k + 1 < count && IsLowSurrogate(unitAt(k + 1))) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (unitAt(k + 1) - 0xDC00);
      ++k;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      unit = kReplacement;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

// Low byte first, which makes the output little-endian.
void PutUnit(std::vector<uint8_t>& out, uint32_t unit) {
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

}  // namespace

std::optional<uint32_t> NextUtf8CodePoint(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length;
  uint32_t lowest;
  // Leads 0xC0, 0xC1 and those above 0xF4 fall to the final else, since they could only start
  // overlong or out-of-range sequences; `lowest` catches the remaining overlong forms after
  // decoding.
  if (lead < 0x80) {
    length = 1;
    lowest = 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // A sequence cut short by the text's end fails on its lead byte alone, so the bytes after it are
  // tried again as leads of their own.
  if (i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  // 0x7F >> length keeps the lead's payload bits: five for a two-byte lead, four for three, three
  // for four.
  uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return cp;
}

std::string Utf16ToUtf8(std::span<const uint16_t> units) {
  return Decode(units.size(), [&](size_t k) { return uint32_t{units[k]}; });
}

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  return Decode(bytes.size() / 2, [&](size_t k) { return uint32_t{bytes[2 * k]} | uint32_t{bytes[2 * k + 1]} << 8; });
}

// Stops before the first code point whose units would pass `units`; each malformed byte counts as
// one unit, as the U+FFFD written for it would.
std::string TruncateToUtf16Units(std::string_view text, size_t units) {
  size_t used = 0;
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end;
    const size_t need = NextCodePoint(text, next) >= 0x10000 ? 2 : 1;  // a surrogate pair beyond the BMP
    if (used + need > units) break;
    used += need;
    end = next;
  }
  return std::string(text.substr(0, end));
}

void AppendUtf16Le(std::vector<uint8_t>& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = NextCodePoint(text, i);
    if (cp >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600, giving D83D and then DE00.
      PutUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
      PutUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      PutUnit(out, cp);
    }
  }
}

}  // namespace vorsa
