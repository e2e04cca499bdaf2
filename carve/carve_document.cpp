// Documents: OLE2 compound files through the document readers, PDF up to its
// last end-of-file marker, RTF up to its closing brace, and pages and plain
// text up to where the text ends.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "carve/carve_rules.h"
#include "carve/signatures.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;

constexpr uint32_t kGrowth = 0x800000;
constexpr uint32_t kBulkRead = 0x400000;
// A document is read whole for its name only up to this size.
constexpr uint64_t kMaxNamedDocument = 0x3000000;
// Searches for an end give up this far into the file: the next hit sizes it.
constexpr uint64_t kMaxEndSearch = 0x40000000;
constexpr uint64_t kMaxTextRun = kMaxCarveRead;

constexpr TypeId kWordType = 36;
constexpr TypeId kHtmlType = 79;
constexpr TypeId kExcelType = 87;

// ---- PDF.

constexpr std::string_view kEndMarker = "%%EOF"sv;
// Bytes looked at after a marker to tell whether an incremental update (or
// the rest of a linearized file) follows.
constexpr uint32_t kLookAhead = 48;

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Whether `after` (the bytes behind a marker and its line break) starts more
// of the same PDF: "12 0 obj" or a cross-reference section.
bool ContinuesPdf(const ByteView& after) {
  size_t at = 0;
  while (at < after.size() && IsPdfSpace(after.U8(at))) ++at;
  if (after.Matches(at, "xref"sv)) return true;
  const auto digits = [&] {
    const size_t start = at;
    while (at < after.size() && IsDigit(after.U8(at))) ++at;
    return at > start;
  };
  if (!digits() || after.U8(at++) != ' ' || !digits() || after.U8(at++) != ' ') return false;
  return after.Matches(at, "obj"sv);
}

// The line break right after `at`: CR LF, LF or CR.
size_t LineBreakAt(const ByteView& bytes, size_t at) {
  if (bytes.U8(at) == '\r') return bytes.U8(at + 1) == '\n' ? 2 : 1;
  return bytes.U8(at) == '\n' ? 1 : 0;
}

// ---- RTF.

constexpr uint32_t kRtfLookAhead = 16;
constexpr uint32_t kMaxBinDigits = 10;

// ---- Text.

// Where a text run ends before: the first byte (or UTF-16 unit) that cannot
// be text, a zero, or a sector that starts another file.
enum TextPhase : uint8_t { kTextStart = 0, kTextNarrow = 1, kTextWide = 2 };
// A tail this short after the last line break is what random bytes after a
// text give; a text's own last line is longer.
constexpr uint64_t kJunkTail = 4;

// Markup that a page holds inside it and that signature matching also takes
// for the start of a page: a sector of a page may begin with it.
bool StartsInnerMarkup(std::span<const uint8_t> sector) {
  const ByteView bytes(sector);
  size_t at = 0;
  while (at < bytes.size() && (bytes.U8(at) == '\r' || bytes.U8(at) == '\n')) ++at;
  return bytes.Matches(at, "<script"sv) || bytes.Matches(at, "<HEAD>"sv) || bytes.Matches(at, "<!--"sv);
}

bool IsNarrowText(uint8_t c) { return (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The length of the character at `at` when it is a UTF-8 sequence of two to
// four bytes or a GBK pair; 0 when not; -1 when it may be but runs past the
// bytes at hand.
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

// UTF-16 units of the scripts texts are written in: ASCII, Latin, Greek,
// Cyrillic, punctuation, CJK, Hangul and full-width forms. Random data
// rarely stays in them for long.
bool IsWideText(uint16_t unit) {
  if (unit < 0x80) return IsNarrowText(static_cast<uint8_t>(unit));
  return (unit >= 0xA0 && unit < 0x250) || (unit >= 0x370 && unit < 0x530) || (unit >= 0x2000 && unit < 0x2070) ||
         (unit >= 0x3000 && unit < 0xA000) || (unit >= 0xAC00 && unit < 0xD7A4) || (unit >= 0xFF00 && unit < 0xFFF0);
}

}  // namespace

// The size and refined type from the compound file reader, then the name
// from the whole document for Word and Excel.
CarveResult CarveCompoundFile(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  if (!walk.documents.compoundFile) return CarveResult::kNoRule;
  while (hit.phase == 0) {
    ByteView data;
    if (!walk.ReadFromStart(&data)) return walk.Missing();
    uint64_t size = 0;
    TypeId type = hit.typeId;
    const CarveResult verdict = walk.documents.compoundFile(data, &size, &type);
    if (verdict == CarveResult::kNeedData) {
      if (!walk.GrowFromStart(kGrowth)) return walk.Missing();
      continue;
    }
    if (verdict != CarveResult::kSizeKnown || size == 0) return CarveResult::kNotValid;
    hit.size = size;
    hit.typeId = type;
    hit.phase = 1;
  }
  if ((hit.typeId == kWordType || hit.typeId == kExcelType) && hit.size <= kMaxNamedDocument &&
      walk.documents.nameText) {
    hit.readOffset = 0;
    ByteView bytes;
    if (walk.Read(static_cast<uint32_t>(hit.size), &bytes)) hit.nameText = walk.documents.nameText(bytes, hit.typeId);
    else if (walk.Missing() == CarveResult::kNeedData && !walk.PastDevice()) return CarveResult::kNeedData;
  }
  return walk.Found(hit.size);
}

// The file ends at the "%%EOF" line that no incremental update follows. mark
// keeps the end of the last marker seen.
CarveResult CarvePdf(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  const uint32_t least = static_cast<uint32_t>(kEndMarker.size()) + kLookAhead;
  while (true) {
    if (hit.readOffset > kMaxEndSearch) return CarveResult::kNoRule;
    ByteView bytes;
    // A marker is judged with the bytes behind it; the device's last bytes
    // are judged with what there is.
    if (!walk.ReadUpTo(least, kBulkRead, &bytes) &&
        (!walk.PastDevice() || !walk.ReadUpTo(static_cast<uint32_t>(kEndMarker.size()), least, &bytes)))
      return !walk.PastDevice() ? walk.Missing() : hit.mark != 0 ? walk.Found(hit.mark) : CarveResult::kNoRule;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t next = bytes.size() > least ? bytes.size() - least + 1 : 1;  // where the next read starts
    for (size_t at = text.find(kEndMarker); at != std::string_view::npos; at = text.find(kEndMarker, at + 1)) {
      const size_t end = at + kEndMarker.size();
      if (!bytes.Has(end, kLookAhead) && !walk.buffer.endsDevice) {
        next = at;  // judged in the next read
        break;
      }
      const size_t lineEnd = end + LineBreakAt(bytes, end);
      hit.mark = hit.readOffset + lineEnd;
      if (!ContinuesPdf(bytes.From(lineEnd))) return walk.Found(hit.mark);
      next = std::max(next, end);
    }
    if (bytes.size() <= kEndMarker.size() && walk.buffer.endsDevice)
      return hit.mark != 0 ? walk.Found(hit.mark) : CarveResult::kNoRule;
    walk.Step(next);
  }
}

// Braces balance at the document's end; escaped braces and \binN data do not
// count. stepCount keeps the depth.
CarveResult CarveRtf(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  if (hit.phase == 0) {
    ByteView bytes;
    if (!walk.Read(9, &bytes)) return walk.Missing();
    walk.Step(bytes.U8(0) == '{' ? 0 : 3);  // a byte-order mark before the group
    hit.phase = 1;
  }
  while (true) {
    if (hit.readOffset > kMaxEndSearch) return CarveResult::kNoRule;
    ByteView bytes;
    if (!walk.ReadUpTo(1, kBulkRead, &bytes)) return walk.PastDevice() ? CarveResult::kNoRule : walk.Missing();
    size_t at = 0;
    uint64_t skip = 0;
    while (at < bytes.size()) {
      const uint8_t c = bytes.U8(at);
      if (c == 0 || (c < 0x20 && c != '\r' && c != '\n' && c != '\t')) return CarveResult::kNoRule;
      if (c == '{') {
        ++hit.stepCount;
      } else if (c == '}') {
        if (hit.stepCount == 0) return CarveResult::kNoRule;
        if (hit.stepCount == 1) {
          if (!bytes.Has(at, 3) && !walk.buffer.endsDevice) break;  // the line break behind it decides
          return walk.Found(hit.readOffset + at + 1 + LineBreakAt(bytes, at + 1));
        }
        --hit.stepCount;
      } else if (c == '\\') {
        if (!bytes.Has(at, kRtfLookAhead) && !walk.buffer.endsDevice) break;
        if (bytes.Matches(at + 1, "bin"sv) && IsDigit(bytes.U8(at + 4))) {
          size_t digit = at + 4;
          uint64_t length = 0;
          while (digit < at + 4 + kMaxBinDigits && IsDigit(bytes.U8(digit))) length = length * 10 + (bytes.U8(digit++) - '0');
          at = digit + (bytes.U8(digit) == ' ' ? 1 : 0);
          skip = length;
          break;
        }
        ++at;  // the escaped character is not a brace of the structure
      } else if (hit.stepCount == 0) {
        return CarveResult::kNoRule;  // text outside the document's group
      }
      ++at;
    }
    if (at == 0 && skip == 0 && !walk.Read(kRtfLookAhead, &bytes)) return walk.PastDevice() ? CarveResult::kNoRule : walk.Missing();
    if (!walk.Step(at + skip)) return CarveResult::kNoRule;
  }
}

// A page or a text runs until a byte that cannot be text, or a sector that
// starts another file. Markup ends after its last ">" and the line break
// behind it; plain text after its last line break, unless what follows it
// is longer than random bytes would make. mark keeps that end, stepCount the
// line-break state behind a ">".
CarveResult CarveText(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  const bool markup = hit.typeId != 161;
  if (hit.phase == kTextStart) {
    ByteView bytes;
    if (!walk.ReadUpTo(2, 4, &bytes)) return walk.Missing();
    const bool wide = bytes.Matches(0, "\xFF\xFE"sv);
    walk.Step(wide ? 2 : bytes.Matches(0, "\xEF\xBB\xBF"sv) ? 3 : 0);
    hit.phase = wide ? kTextWide : kTextNarrow;
  }
  const uint32_t unit = hit.phase == kTextWide ? 2 : 1;
  const auto finish = [&](uint64_t end) {
    if (hit.mark == 0) return markup || end == 0 ? CarveResult::kNoRule : walk.Found(end);
    return walk.Found(!markup && end - hit.mark >= kJunkTail * unit ? end : hit.mark);
  };
  // A break right behind the ">" (or the last break itself, for plain text) moves the end.
  const auto note = [&](uint64_t offset, uint16_t c) {
    if (c == '>' && markup) {
      hit.mark = offset + unit;
      hit.stepCount = 0;
    } else if (c == '\n' && (!markup || (hit.mark == offset && hit.stepCount < 2))) {
      hit.mark = offset + unit;
      hit.stepCount = 2;
    } else if (c == '\r' && markup && hit.mark == offset && hit.stepCount == 0) {
      hit.mark = offset + unit;
      hit.stepCount = 1;
    }
  };
  while (true) {
    if (hit.readOffset > kMaxTextRun) return CarveResult::kNoRule;
    ByteView bytes;
    if (!walk.ReadUpTo(unit, kBulkRead, &bytes)) return walk.PastDevice() ? finish(hit.readOffset) : walk.Missing();
    size_t at = 0;
    while (at + unit <= bytes.size()) {
      const uint64_t offset = hit.readOffset + at;
      if (offset % 512 == 0 && offset > 0) {
        if (!bytes.Has(at, kSignatureBytes) && !walk.buffer.endsDevice) break;
        const auto sector = bytes.Bytes(at, std::min(bytes.size() - at, kSignatureBytes));
        TypeId next = kNoTypeId;
        if (MatchFileSignature(sector, &next) && !(next == kHtmlType && StartsInnerMarkup(sector)))
          return finish(offset);
      }
      if (unit == 2) {
        const uint16_t c = bytes.U16(at);
        if (!IsWideText(c)) return finish(offset);
        note(offset, c);
        at += 2;
        continue;
      }
      const uint8_t c = bytes.U8(at);
      if (c >= 0x80) {
        const int length = MultiByteText(bytes, at);
        if (length < 0 && !walk.buffer.endsDevice) break;
        if (length <= 0) return finish(offset);
        at += static_cast<size_t>(length);
        continue;
      }
      if (!IsNarrowText(c)) return finish(offset);
      note(offset, c);
      ++at;
    }
    if (at == 0 && !walk.Read(kSignatureBytes, &bytes)) return walk.PastDevice() ? finish(hit.readOffset) : walk.Missing();
    walk.Step(at);
  }
}

}  // namespace vorsa
