#include "recovery/save_names.h"

#include <algorithm>

#include "foundation/utf16.h"

namespace vorsa {
namespace {

// A longer "extension" is part of the name, not a type.
constexpr size_t kMaxExtensionBytes = 32;

char DigitFor(uint32_t value) { return static_cast<char>('0' + value % 10); }

void AppendCodePoint(std::string& out, std::string_view text, size_t from, size_t to) {
  out.append(text.substr(from, to - from));
}

// Characters that may never reach a name: C0 and C1 controls (a terminal
// acts on them when the name is listed) and the bidirectional controls that
// make "gpj.exe" read as "exe.jpg".
bool IsHostile(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
         cp == 0x200E || cp == 0x200F;
}

// Where the extension starts: the last ".", when it is not the first
// character and what follows is short.
size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return name.size();
  return dot;
}

// `text` cut to at most `bytes`, never inside a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string CleanNameComponent(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const std::optional<uint32_t> cp = NextUtf8CodePoint(name, i);
    if (!cp) {
      out += DigitFor(static_cast<uint8_t>(name[start]));
    } else if (*cp == '/' || IsHostile(*cp)) {
      out += DigitFor(*cp);
    } else if (*cp == ':') {
      out += ' ';
    } else {
      AppendCodePoint(out, name, start, i);
    }
  }
  if (out.empty()) return "0";
  if (out == "." || out == "..") return std::string(out.size(), DigitFor('.'));
  if (out.size() > kMaxNameBytes) {
    const size_t extension = ExtensionStart(out);
    const std::string tail = out.substr(extension);
    out = std::string(CutAtCharacter(std::string_view(out).substr(0, extension), kMaxNameBytes - tail.size())) + tail;
  }
  return out;
}

std::string MakeSafeName(std::string_view name) {
  static constexpr std::string_view kForbidden = "\"*/:<>?\\|";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const std::optional<uint32_t> cp = NextUtf8CodePoint(name, i);
    const bool ascii = cp && *cp >= 0x20 && *cp <= 0x7E && kForbidden.find(static_cast<char>(*cp)) == std::string_view::npos;
    const bool ideograph = cp && *cp >= 0x4E00 && *cp <= 0x9FA5;
    if (ascii || ideograph)
      AppendCodePoint(out, name, start, i);
    else
      out += DigitFor(cp ? *cp : static_cast<uint8_t>(name[start]));
  }
  return out;
}

std::string NumberedName(std::string_view name, unsigned n, bool keepExtension) {
  const size_t extension = keepExtension ? ExtensionStart(name) : name.size();
  return std::string(name.substr(0, extension)) + " (" + std::to_string(n) + ")" + std::string(name.substr(extension));
}

bool LiesInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::filesystem::path base = folder.lexically_normal();
  const std::filesystem::path full = path.lexically_normal();
  auto b = base.begin();
  auto f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    if (b->empty()) break;  // the trailing "" of a folder given with "/"
    if (f == full.end() || *b != *f) return false;
  }
  for (; f != full.end(); ++f)
    if (*f == "..") return false;
  return true;
}

}  // namespace vorsa
