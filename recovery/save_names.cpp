#include "recovery/save_names.h"

#include <algorithm>

#include "foundation/utf16.h"

namespace vorsa {
namespace {

// A longer "extension" is part of the name, not a type.
constexpr size_t kMaxExtensionBytes = 32;

// "%XX" for each byte of name[from, to).
void AppendEscaped(std::string& out, std::string_view name, size_t from, size_t to) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = from; i < to; ++i) {
    const auto byte = static_cast<uint8_t>(name[i]);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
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

// `name` with `suffix` before its extension (or at its end), the part
// before cut so that the whole holds at most `maxBytes`.
std::string WithSuffix(std::string_view name, std::string_view suffix, bool keepExtension, size_t maxBytes) {
  size_t extension = keepExtension ? ExtensionStart(name) : name.size();
  if (name.size() - extension + suffix.size() >= maxBytes) extension = name.size();  // no room for the extension
  const std::string_view tail = name.substr(extension);
  const size_t room = maxBytes > tail.size() + suffix.size() ? maxBytes - tail.size() - suffix.size() : 0;
  return std::string(CutAtCharacter(name.substr(0, extension), room)) + std::string(suffix) + std::string(tail);
}

}  // namespace

std::string CleanNameComponent(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const std::optional<uint32_t> cp = NextUtf8CodePoint(name, i);
    if (!cp) {
      i = start + 1;
      AppendEscaped(out, name, start, i);
    } else if (*cp == '/' || IsHostile(*cp)) {
      AppendEscaped(out, name, start, i);
    } else if (*cp == ':') {
      out += ' ';
    } else {
      out.append(name.substr(start, i - start));
    }
  }
  if (out.empty() || out == "." || out == "..") return "_" + out;
  return out.size() > kMaxNameBytes ? WithSuffix(out, "", true, kMaxNameBytes) : out;
}

std::string MakeSafeName(std::string_view name, SafeNameStep step, size_t maxBytes) {
  static constexpr std::string_view kForbidden = "\"*/:<>?\\|";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const std::optional<uint32_t> cp = NextUtf8CodePoint(name, i);
    if (!cp) i = start + 1;
    const bool ascii = cp && *cp >= 0x20 && *cp <= 0x7E;
    const bool refused = !cp || IsHostile(*cp) || (ascii && kForbidden.find(static_cast<char>(*cp)) != std::string_view::npos) ||
                         (!ascii && step == SafeNameStep::AsciiOnly);
    if (refused)
      out += '_';
    else
      out.append(name.substr(start, i - start));
  }
  // Windows file systems drop dots and blanks at a name's end.
  for (size_t end = out.size(); end > 0 && (out[end - 1] == '.' || out[end - 1] == ' '); --end) out[end - 1] = '_';
  if (out.empty()) out = "_";
  return out.size() > maxBytes ? WithSuffix(out, "", true, maxBytes) : out;
}

std::string NumberedName(std::string_view name, unsigned n, bool keepExtension) {
  return WithSuffix(name, " (" + std::to_string(n) + ")", keepExtension, kMaxNameBytes);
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
