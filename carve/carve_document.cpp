// Documents: OLE2 compound files through the document readers, PDF up to its
// last end-of-file marker, RTF up to its closing brace, and pages and plain
// text up to where the text ends.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "carve/carve_rules.h"
#include "carve/signatures.h"
#include "carve/text_runs.h"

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
// A tail this short after plain text's last line break is what random bytes
// after a text give (four text bytes in a row come once in a hundred files,
// eight once in thousands); a text's own last line is longer.
constexpr uint64_t kJunkTail = 8;
// A plain text's shape is told from its first bytes.
constexpr uint32_t kShapeBytes = 1024;

// Markup that a page holds inside it and that signature matching also takes
// for the start of a page: a sector of a page may begin with it.
bool StartsInnerMarkup(std::span<const uint8_t> sector) {
  const ByteView bytes(sector);
  size_t at = 0;
  while (at < bytes.size() && (bytes.U8(at) == '\r' || bytes.U8(at) == '\n')) ++at;
  return bytes.Matches(at, "<script"sv) || bytes.Matches(at, "<HEAD>"sv) || bytes.Matches(at, "<!--"sv);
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
// behind it. Plain text ends at a zero (the padding after a file's last
// byte) exactly, otherwise after its last line break, unless what follows
// it is longer than random bytes would make and holds only the kinds of
// character the lines before it hold; its first bytes tell which kind of
// text it is. mark keeps that end, stepCount the line-break state behind a
// ">", stepValue the kinds of character before the mark (low half) and
// after it (high half).
CarveResult CarveText(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  const bool markup = !IsTextRunType(hit.typeId);
  if (hit.phase == kTextStart) {
    ByteView bytes;
    if (!walk.ReadUpTo(2, kShapeBytes, &bytes)) return walk.Missing();
    const bool wide = bytes.Matches(0, "\xFF\xFE"sv);
    const size_t byteOrderMark = wide ? 2 : bytes.Matches(0, "\xEF\xBB\xBF"sv) ? 3 : 0;
    if (!markup) hit.typeId = TextTypeByShape(bytes.From(byteOrderMark), wide);
    walk.Step(byteOrderMark);
    hit.phase = wide ? kTextWide : kTextNarrow;
  }
  const uint32_t unit = hit.phase == kTextWide ? 2 : 1;
  const auto sized = [&](uint64_t end) {
    if (markup || end >= kShortestTextRun) return walk.Found(end);
    return CarveResult::kNotValid;  // a few bytes of text are no file
  };
  const auto finish = [&](uint64_t end) {
    if (hit.mark == 0) return markup || end == 0 ? CarveResult::kNoRule : sized(end);
    const bool ownKinds = ((hit.stepValue >> 16) & ~hit.stepValue & 0xFFFF) == 0;
    return sized(!markup && end - hit.mark >= kJunkTail * unit && ownKinds ? end : hit.mark);
  };
  const auto count = [&](uint16_t kind) {
    if (!markup) hit.stepValue |= uint32_t{kind} << 16;
  };
  // A zero after plain text is the padding behind its last byte.
  const auto ends = [&](uint64_t end, uint16_t c) { return c == 0 && !markup ? sized(end) : finish(end); };
  // A break right behind the ">" (or the last break itself, for plain text) moves the end.
  const auto note = [&](uint64_t offset, uint16_t c) {
    if (c == '>' && markup) {
      hit.mark = offset + unit;
      hit.stepCount = 0;
    } else if (c == '\n' && (!markup || (hit.mark == offset && hit.stepCount < 2))) {
      hit.mark = offset + unit;
      hit.stepCount = 2;
      hit.stepValue = (hit.stepValue | hit.stepValue >> 16) & 0xFFFF;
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
        if (!IsWideText(c)) return ends(offset, c);
        count(WideCharacterKind(c));
        note(offset, c);
        at += 2;
        continue;
      }
      const uint8_t c = bytes.U8(at);
      if (c >= 0x80) {
        const int length = MultiByteText(bytes, at);
        if (length < 0 && !walk.buffer.endsDevice) break;
        if (length <= 0) return finish(offset);
        count(NarrowCharacterKind(c, length));
        at += static_cast<size_t>(length);
        continue;
      }
      if (!IsNarrowText(c)) return ends(offset, c);
      count(NarrowCharacterKind(c, 1));
      note(offset, c);
      ++at;
    }
    if (at == 0 && !walk.Read(kSignatureBytes, &bytes)) return walk.PastDevice() ? finish(hit.readOffset) : walk.Missing();
    walk.Step(at);
  }
}

}  // namespace vorsa
