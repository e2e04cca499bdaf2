#include "content/text_decoding.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "foundation/utf16.h"

namespace vorsa {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 character that starts with `lead`; 0 for a byte
// that cannot start one. Four-byte characters (beyond the BMP: emoji, rare
// ideographs) count as UTF-8.
size_t Utf8Length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// True when the character at `at` has its continuation bytes, or is cut off
// by the end of `bytes` with those present being right.
bool Utf8CharacterAt(std::span<const uint8_t> bytes, size_t at, size_t* length) {
  *length = Utf8Length(bytes[at]);
  if (*length == 0) return false;
  for (size_t k = 1; k < *length && at + k < bytes.size(); ++k)
    if ((bytes[at + k] & 0xC0) != 0x80) return false;
  return true;
}

std::span<const uint8_t> UpToZeroByte(std::span<const uint8_t> bytes) {
  return bytes.first(static_cast<size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()));
}

// The UTF-16 text after a two-byte mark, up to the first zero unit.
std::string Utf16AfterMark(std::span<const uint8_t> bytes, bool bigEndian) {
  std::vector<uint16_t> units;
  for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
    const uint16_t unit = bigEndian ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1])
                                    : static_cast<uint16_t>(bytes[at + 1] << 8 | bytes[at]);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return Utf16ToUtf8(units);
}

class Iconv {
 public:
  explicit Iconv(const char* from) : handle_(iconv_open("UTF-8", from)) {}
  ~Iconv() {
    if (ok()) iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

std::string DecodeLegacyText(std::span<const uint8_t> bytes, const char* codePage) {
  std::string text;
  Iconv converter(codePage);
  if (!converter.ok()) {
    // Without the converter only ASCII is certain.
    for (const uint8_t byte : bytes) text += byte < 0x80 ? std::string(1, static_cast<char>(byte)) : kReplacement;
    return text;
  }
  std::array<char, 4096> block;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* out = block.data();
    size_t outLeft = block.size();
    const size_t done = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
    const int error = errno;
    text.append(block.data(), block.size() - outLeft);
    if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
    // A byte that does not decode here (EILSEQ), or a character cut off by
    // the end (EINVAL): one replacement, then on with the next byte.
    text += kReplacement;
    ++in;
    --inLeft;
  }
  return text;
}

bool LooksLikeUtf8(std::span<const uint8_t> bytes) {
  size_t length = 0;
  for (size_t at = 0; at < bytes.size(); at += length)
    if (!Utf8CharacterAt(bytes, at, &length)) return false;
  return true;
}

std::string RepairUtf8(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> units;
  AppendUtf16Le(units, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return Utf16LeToUtf8(units);
}

std::string DecodeNarrowText(std::span<const uint8_t> bytes) {
  return LooksLikeUtf8(bytes) ? RepairUtf8(bytes) : DecodeLegacyText(bytes);
}

std::string PreviewTextFromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return RepairUtf8(UpToZeroByte(bytes.subspan(3)));
  if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Utf16AfterMark(bytes, false);
  if (bytes.size() > 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16AfterMark(bytes, true);
  // The UTF-8 test looks at all the bytes, zeros included.
  return LooksLikeUtf8(bytes) ? RepairUtf8(UpToZeroByte(bytes)) : DecodeLegacyText(UpToZeroByte(bytes));
}

bool LooksLikePlainText(std::span<const uint8_t> bytes, size_t limit) {
  const std::span<const uint8_t> examined = limit == 0 || limit >= bytes.size() ? bytes : bytes.first(limit);
  size_t length = 0;
  for (size_t at = 0; at < examined.size(); at += length) {
    const uint8_t byte = examined[at];
    length = 1;
    if ((byte >= 0x20 && byte <= 0x7E) || byte == '\r' || byte == '\n' || byte == '\t') continue;
    if (byte >= 0x80 && Utf8CharacterAt(examined, at, &length)) continue;
    length = 2;
    if (at + 1 < examined.size()) {
      const uint16_t pair = static_cast<uint16_t>(byte | examined[at + 1] << 8);
      if (pair >= 0xA1A1 && pair <= 0xFEFE) continue;
    }
    return false;
  }
  return true;
}

}  // namespace vorsa
