// Word 97-2003: the text of the "WordDocument" stream through the piece
// table of the table stream.
#include <array>
#include <cstdint>
#include <vector>

#include "content/compound_file.h"
#include "content/office_text.h"
#include "content/text_units.h"
#include "foundation/utf16.h"

namespace vorsa {
namespace {

// The File Information Block's fields (offsets in the "WordDocument" stream).
namespace fib {
constexpr size_t kIdent = 0x00;  // 0xA5EC
constexpr size_t kFlags = 0x0A;  // bit 8 encrypted, bit 9 the table stream is "1Table"
constexpr size_t kCsw = 0x20;    // 14: the count of 16-bit values that follow
constexpr size_t kCslw = 0x3E;   // 22: the count of 32-bit values after them
constexpr size_t kCbRgFcLcb = 0x98;
constexpr size_t kFcClx = 0x1A2;  // 418: where the piece table lies in the table stream
constexpr size_t kEnd = kFcClx + 4;
}  // namespace fib

constexpr uint16_t kWordIdent = 0xA5EC;
constexpr uint16_t kEncrypted = 0x0100;
constexpr uint16_t kWhichTable = 0x0200;
constexpr uint32_t kFcClxPair = 33;  // fcClx is the 34th offset-length pair

// The Clx: property entries (type 1, each a 16-bit length and that many
// bytes), then the piece table (type 2, a 32-bit length, then the character
// positions and the piece descriptors).
constexpr uint8_t kClxProperties = 1;
constexpr uint8_t kClxPieceTable = 2;
constexpr size_t kPieceDescriptorSize = 8;
constexpr size_t kPieceFcOffset = 2;
constexpr uint32_t kFcCompressed = 0x40000000;
constexpr uint32_t kFcMask = 0x3FFFFFFF;

// The text holds at most this many units; after any piece the walk stops
// once half of it is filled.
constexpr size_t kMaxUnits = 16384;
constexpr size_t kEnoughUnits = kMaxUnits / 2;

// Compressed pieces are Windows-1252, whose 0x80..0x9F are not Latin-1.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint16_t Cp1252Unit(uint8_t byte) { return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte; }

// Where the piece table starts in the table stream: after any property
// entries of the Clx at `fcClx`. False when there is none.
bool FindPieceTable(ByteView table, uint64_t fcClx, uint64_t* position) {
  uint64_t at = fcClx;
  while (at < table.size() && table.U8(static_cast<size_t>(at)) == kClxProperties) {
    if (!table.Has(static_cast<size_t>(at), 3)) return false;
    at += 3 + table.U16(static_cast<size_t>(at) + 1);
  }
  if (at >= table.size() || table.U8(static_cast<size_t>(at)) != kClxPieceTable) return false;
  *position = at;
  return true;
}

// Appends the pieces' characters to `units`.
void CollectPieces(ByteView document, ByteView table, uint64_t pieceTable, TextUnits* units) {
  const uint64_t lcb = table.U32(static_cast<size_t>(pieceTable) + 1);
  if (!table.Has(static_cast<size_t>(pieceTable), 5) || lcb < 4) return;
  const uint64_t count = (lcb - 4) / 12;
  const uint64_t positions = pieceTable + 5;
  const uint64_t descriptors = positions + 4 * (count + 1);
  if (descriptors > table.size()) return;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t descriptor = descriptors + kPieceDescriptorSize * i;
    if (descriptor + kPieceDescriptorSize > table.size()) return;
    const uint32_t first = table.U32(static_cast<size_t>(positions + 4 * i));
    const uint32_t end = table.U32(static_cast<size_t>(positions + 4 * (i + 1)));
    if (end < first) return;
    const uint32_t fc = table.U32(static_cast<size_t>(descriptor + kPieceFcOffset));
    const bool compressed = (fc & kFcCompressed) != 0;
    const uint64_t offset = compressed ? (fc & kFcMask) / 2 : fc & kFcMask;
    uint64_t characters = end - first;
    if (offset + characters * (compressed ? 1 : 2) > document.size()) return;
    const bool fits = characters <= kMaxUnits - units->size();
    if (!fits) characters = kMaxUnits - units->size();
    for (uint64_t k = 0; k < characters; ++k) {
      const size_t at = static_cast<size_t>(offset + (compressed ? k : 2 * k));
      units->push_back(compressed ? Cp1252Unit(document.U8(at)) : document.U16(at));
    }
    if (!fits || units->size() >= kEnoughUnits) return;
  }
}

}  // namespace

std::string WordDocumentText(ByteView span) {
  CompoundFile file;
  std::vector<uint8_t> documentBytes;
  if (!ReadDocumentStream(span, "WordDocument", &file, &documentBytes)) return {};
  const ByteView document(documentBytes.data(), documentBytes.size());
  // Word 97 and later; earlier Word keeps its text elsewhere, and an
  // encrypted document's text is not readable.
  const uint16_t flags = document.U16(fib::kFlags);
  if (!document.Has(0, fib::kEnd) || document.U16(fib::kIdent) != kWordIdent || (flags & kEncrypted) != 0 ||
      document.U16(fib::kCsw) != 14 || document.U16(fib::kCslw) != 22 ||
      document.U16(fib::kCbRgFcLcb) <= kFcClxPair)
    return {};
  std::vector<uint8_t> tableBytes;
  const bool oneTable = (flags & kWhichTable) != 0;
  if (!ReadCompoundStream(file, oneTable ? "1Table" : "0Table", &tableBytes).ok() &&
      !ReadCompoundStream(file, oneTable ? "0Table" : "1Table", &tableBytes).ok())
    return {};
  const ByteView table(tableBytes.data(), tableBytes.size());
  uint64_t pieceTable = 0;
  if (!FindPieceTable(table, document.U32(fib::kFcClx), &pieceTable)) return {};
  TextUnits units;
  CollectPieces(document, table, pieceTable, &units);
  return Utf16ToUtf8(CleanControlCharacters(units));
}

}  // namespace vorsa
