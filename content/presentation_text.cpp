// PowerPoint 97-2003: the text atoms of the "PowerPoint Document" stream.
//
// The stream is a tree of records. Slide text lies in text atoms either in
// the document's slide list (as PowerPoint writes placeholders) or in the
// slides' drawings (as other writers do); the walk takes them in stream
// order and leaves out the containers whose text the user did not write on
// a slide: masters, notes, handouts.
#include <cstdint>
#include <vector>

#include "content/compound_file.h"
#include "content/office_text.h"
#include "content/text_units.h"
#include "foundation/utf16.h"

namespace vorsa {
namespace {

// A record header: 16 bits of version (low 4 bits, 0xF for a container) and
// instance, the 16-bit record type, the 32-bit length of what follows.
constexpr size_t kRecordHeader = 8;
constexpr uint16_t kContainerVersion = 0xF;

namespace record {
constexpr uint16_t kNotes = 0x03F0;
constexpr uint16_t kMainMaster = 0x03F8;
constexpr uint16_t kHandout = 0x0FC9;
constexpr uint16_t kSlideListWithText = 0x0FF0;  // instance 0 slides, 1 masters, 2 notes
constexpr uint16_t kTextChars = 0x0FA0;          // UTF-16LE
constexpr uint16_t kTextBytes = 0x0FA8;          // the low bytes of UTF-16 units
}  // namespace record

constexpr size_t kMaxDepth = 16;
constexpr size_t kMaxUnits = 16384;

bool HidesText(uint16_t type, uint16_t instance) {
  return type == record::kNotes || type == record::kMainMaster || type == record::kHandout ||
         (type == record::kSlideListWithText && instance != 0);
}

struct OpenContainer {
  size_t end;
  bool hidden;
};

// Appends the atom's characters, then a paragraph mark.
void AppendAtom(ByteView data, bool wide, TextUnits* units) {
  const size_t count = wide ? data.size() / 2 : data.size();
  for (size_t i = 0; i < count && units->size() < kMaxUnits; ++i)
    units->push_back(wide ? data.U16(2 * i) : data.U8(i));
  if (units->size() < kMaxUnits) units->push_back('\r');
}

}  // namespace

std::string PresentationText(ByteView span) {
  CompoundFile file;
  std::vector<uint8_t> bytes;
  if (!ReadDocumentStream(span, "PowerPoint Document", &file, &bytes)) return {};
  const ByteView stream(bytes.data(), bytes.size());
  TextUnits units;
  std::vector<OpenContainer> open;
  size_t at = 0;
  while (units.size() < kMaxUnits) {
    const size_t end = open.empty() ? stream.size() : open.back().end;
    if (!stream.Has(at, kRecordHeader) || at + kRecordHeader > end) {
      if (open.empty()) break;
      at = end;  // the container ends (a record running past it ends it too)
      open.pop_back();
      continue;
    }
    const uint16_t versionInstance = stream.U16(at);
    const uint16_t type = stream.U16(at + 2);
    const uint32_t length = stream.U32(at + 4);
    const size_t body = at + kRecordHeader;
    if (length > end - body) {
      at = end;
      continue;
    }
    const bool hidden = (!open.empty() && open.back().hidden);
    if ((versionInstance & 0xF) == kContainerVersion && open.size() < kMaxDepth) {
      open.push_back({body + length, hidden || HidesText(type, versionInstance >> 4)});
      at = body;
      continue;
    }
    if (!hidden && (type == record::kTextChars || type == record::kTextBytes))
      AppendAtom(stream.Sub(body, length), type == record::kTextChars, &units);
    at = body + length;
  }
  return Utf16ToUtf8(CleanControlCharacters(units));
}

}  // namespace vorsa
