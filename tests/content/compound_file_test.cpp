// The compound file reader and the Word, Excel and PowerPoint text readers on
// files built by the tests' writer, whole and damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "content/compound_file.h"
#include "content/office_text.h"
#include "tests/content/compound_writer.h"

namespace vorsa {
namespace {

using test::CompoundEntry;
using test::PutU16;
using test::PutU32;
using Bytes = std::vector<uint8_t>;

// Each UTF-16 unit becomes two bytes, low byte first, so u"ab" gives 'a', 0, 'b', 0. A character
// outside the BMP is already two units in the u16string, so it comes out as four bytes.
Bytes Utf16(std::u16string_view text) {
  Bytes bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// Copies each char as one byte with no conversion, so "\xE9" stays the single byte 0xE9 and the
// reader under test decides what it means.
Bytes Latin(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One run of a Word document's text. WordDocument uses `compressed` twice: to count the piece's
// characters as bytes rather than byte pairs, and to mark its fc.
struct Piece {
  Bytes text;  // UTF-16LE, or one byte a character when compressed
  bool compressed = false;
};

// A Word 97 document: the FIB of "WordDocument", its text from offset 1024
// in pieces, and the piece table in "1Table" (after `properties` bytes of
// formatting entries). `edit` changes the two streams before they are
// written.
std::vector<CompoundEntry> WordDocument(const std::vector<Piece>& pieces, size_t properties = 0,
                                        const std::function<void(Bytes&, Bytes&)>& edit = nullptr) {
  // The FIB fields are stored into 1024 zeroed bytes, so every field not set here reads as zero,
  // and the first piece's text starts right after this block.
  Bytes document(1024);
  PutU16(document, 0x00, 0xA5EC);
  PutU16(document, 0x0A, 0x0200);  // the table stream is "1Table"
  PutU16(document, 0x20, 14);
  PutU16(document, 0x3E, 22);
  PutU16(document, 0x98, 0x5D);
  // The Clx begins after 64 zero bytes, which is why the damage tests below use clx = 64 as the
  // offset of its first byte.
  Bytes table(64);
  const uint32_t fcClx = static_cast<uint32_t>(table.size());
  PutU32(document, 0x1A2, fcClx);
  // A formatting entry is a byte 1, a 16-bit little-endian size, then that many filler bytes. Only
  // the low byte of `properties` goes into the size, so it must stay below 256.
  if (properties > 0) {
    table.push_back(1);
    table.push_back(static_cast<uint8_t>(properties));
    table.push_back(0);
    table.resize(table.size() + properties, 0xAA);
  }
  table.push_back(2);
  const size_t lcbAt = table.size();
  table.resize(table.size() + 4);
  // Positions count characters, not bytes: one per byte for compressed pieces and one per two
  // bytes for UTF-16. The UTF-16 pieces "first " and "second" give positions 0, 6 and 12.
  uint32_t cp = 0;
  std::vector<uint32_t> fcs;
  Bytes positions;
  for (const Piece& piece : pieces) {
    positions.resize(positions.size() + 4);
    PutU32(positions, positions.size() - 4, cp);
    cp += static_cast<uint32_t>(piece.compressed ? piece.text.size() : piece.text.size() / 2);
    const uint32_t offset = static_cast<uint32_t>(document.size());
    // The offset is taken before the text is appended, so each piece follows the previous one. A
    // compressed piece stores twice its byte offset with bit 0x40000000 set; one at offset 1024
    // gets fc 0x40000800.
    fcs.push_back(piece.compressed ? (offset * 2) | 0x40000000 : offset);
    document.insert(document.end(), piece.text.begin(), piece.text.end());
  }
  // The closing position ends the last piece, so n pieces give n + 1 positions.
  positions.resize(positions.size() + 4);
  PutU32(positions, positions.size() - 4, cp);
  table.insert(table.end(), positions.begin(), positions.end());
  // Each piece descriptor takes 8 bytes, with its fc at byte 2 (size - 6 once the table has grown
  // by 8). The other bytes stay zero.
  for (const uint32_t fc : fcs) {
    table.resize(table.size() + 8);
    PutU32(table, table.size() - 6, fc);
  }
  // The lcb counts the bytes after itself. With two pieces that is 3 × 4 positions plus 2 × 8
  // descriptor bytes, which is 28.
  PutU32(table, lcbAt, static_cast<uint32_t>(table.size() - lcbAt - 4));
  // Padding to 4096 bytes keeps WordDocument out of the mini stream, which the writer uses for
  // streams below 4096 bytes. Appending the text, however long, before this padding keeps every fc
  // inside the stream.
  document.resize(std::max<size_t>(document.size(), 4096));
  // The edit runs on the finished streams, so the damage tests' offsets refer to the layout built
  // above.
  if (edit) edit(document, table);
  return {{"WordDocument", document}, {"1Table", table}};
}

std::string WordText(const std::vector<CompoundEntry>& entries, test::CompoundOptions options = {}) {
  const Bytes file = test::WriteCompoundFile(entries, options);
  return WordDocumentText(ByteView(file.data(), file.size()));
}

// The dummies let a caller pass null for outputs it does not check, while ClassifyCompoundFile
// always gets non-null pointers.
SpanVerdict Classify(const Bytes& file, uint64_t* size = nullptr, TypeId* type = nullptr) {
  uint64_t s = 0;
  TypeId t = 0;
  return ClassifyCompoundFile(ByteView(file.data(), file.size()), size ? size : &s, type ? type : &t);
}

// Shifts 9 and 12 give sectors of 512 and 4096 bytes. The reported size must equal the written
// file, and the text's lone CR must come back as CRLF.
TEST(CompoundFile, SizeAndTypeOfWholeFilesOfBothSectorSizes) {
  for (const uint32_t shift : {9u, 12u}) {
    SCOPED_TRACE(shift);
    const Bytes file = test::WriteCompoundFile(WordDocument({{Utf16(u"Version four\r")}}), {shift});
    uint64_t size = 0;
    TypeId type = 0;
    EXPECT_EQ(Classify(file, &size, &type).result, SpanResult::kSizeKnown);
    EXPECT_EQ(size, file.size());
    EXPECT_EQ(type, 36);
    EXPECT_EQ(WordDocumentText(ByteView(file.data(), file.size())), "Version four\r\n");
  }
}

// Each case names only the root's streams, and the expected type follows from them. A root holding
// none of the recognised document streams is refused with kNoTypeId.
TEST(CompoundFile, TypeFromTheRootStoragesOwnStreams) {
  const Bytes small(100, 'x');
  const struct {
    const char* label;
    std::vector<CompoundEntry> entries;
    SpanResult result;
    TypeId type;
  } cases[] = {
      {"pictures alone", {{"Pictures", small}}, SpanResult::kSizeKnown, 90},
      {"presentation", {{"Current User", small}, {"PowerPoint Document", small}}, SpanResult::kSizeKnown, 90},
      {"Excel 5", {{"\x05SummaryInformation", small}, {"Book", small}}, SpanResult::kSizeKnown, 87},
      {"Visio", {{"VisioDocument", small}}, SpanResult::kSizeKnown, 96},
      {"Project", {{"Props", small}}, SpanResult::kSizeKnown, 91},
      // An embedded chart's workbook comes first in the directory, yet the
      // file is the Word document that holds it.
      {"embedded workbook",
       {{"ObjectPool", {}, true, {{"_1234", {}, true, {{"Workbook", small}}}}}, {"WordDocument", small}},
       SpanResult::kSizeKnown,
       36},
      {"no document stream", {{"Contents", small}, {"\x01" "CompObj", small}}, SpanResult::kNotValid, kNoTypeId},
  };
  // `type` is reset for every case, so a value left from an earlier case cannot pass the check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TypeId type = 0;
    EXPECT_EQ(Classify(test::WriteCompoundFile(c.entries), nullptr, &type).result, c.result);
    EXPECT_EQ(type, c.type);
  }
}

// fatAtEnd puts the single FAT sector last, as the assert confirms. Cutting at fatAt therefore
// removes the FAT and nothing else.
TEST(CompoundFile, FatBeyondTheSpanNeedsMoreData) {
  test::CompoundLayout layout;
  const Bytes file = test::WriteCompoundFile(WordDocument({{Utf16(u"x")}}), {9, true}, &layout);
  const size_t fatAt = layout.Offset(layout.fatSectors.front());
  ASSERT_EQ(fatAt + 512, file.size());
  // This is an exact-size copy, so a read past the cut is a real over-read, not a read into spare
  // capacity.
  const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(fatAt));
  const SpanVerdict verdict = Classify(cut);
  EXPECT_EQ(verdict.result, SpanResult::kNeedMoreData);
  EXPECT_EQ(verdict.reason, "sector beyond the span");
  uint64_t size = 0;
  // The same bytes with the FAT present must be sized to the whole file again.
  EXPECT_EQ(Classify(file, &size).result, SpanResult::kSizeKnown);
  EXPECT_EQ(size, file.size());
}

// Every damage is applied to a fresh copy of one good file. Each must give kNotValid with the
// exact reason, and the Word text reader must give no text either.
TEST(CompoundFile, DamageIsRefusedWithItsReason) {
  test::CompoundLayout layout;
  const Bytes good = test::WriteCompoundFile(WordDocument({{Utf16(u"text")}}), {}, &layout);
  const size_t fat = layout.Offset(layout.fatSectors.front());
  // Here the directory holds three 128-byte entries and fits one sector. The sector after it is
  // therefore the mini FAT's, a sector the FAT chains like any data.
  const uint32_t dataSector = layout.directorySector + 1;  // some sector after the directory
  const struct {
    const char* label;
    std::function<void(Bytes&)> damage;
    const char* reason;
  } cases[] = {
      {"sector size 1024", [](Bytes& f) { PutU16(f, 30, 10); }, "header: sector size neither 512 nor 4096"},
      {"FAT sector listed twice",
       [&](Bytes& f) {
         // Offset 44 holds the header's FAT sector count (see the writer). Offset 80 is the second
         // header DIFAT slot, which is given the first FAT sector again.
         PutU32(f, 44, 2);
         PutU32(f, 80, layout.fatSectors.front());
       },
       "DIFAT: FAT sector listed twice"},
      {"FAT count differs", [](Bytes& f) { PutU32(f, 44, 2); }, "DIFAT: FAT sector count differs from the header's"},
      {"DIFAT loop",
       [&](Bytes& f) {
         // Offset 68 gets the data sector as the first DIFAT sector. In that sector, 127 free
         // slots are followed by a last slot (byte 508) that links back to the same sector, so the
         // chain never ends.
         PutU32(f, 68, dataSector);
         PutU32(f, 72, 3);
         const size_t at = layout.Offset(dataSector);
         for (size_t i = 0; i < 127; ++i) PutU32(f, at + 4 * i, 0xFFFFFFFF);
         PutU32(f, at + 508, dataSector);
       },
       "DIFAT: chain loops"},
      {"FAT sector at 512 MiB", [](Bytes& f) { PutU32(f, 76, 0x100000); }, "sector beyond 128 MiB"},
      {"FAT entry past the FAT", [&](Bytes& f) { PutU32(f, fat + 4 * dataSector, 0x7FFFFFF0); }, "FAT: entry out of range"},
      {"FAT entry below -4", [&](Bytes& f) { PutU32(f, fat + 4 * dataSector, 0xFFFFFFFB); }, "FAT: entry out of range"},
      {"directory chain loops", [&](Bytes& f) { PutU32(f, fat + 4 * layout.directorySector, layout.directorySector); },
       "chain: loops"},
      {"directory link past the FAT", [&](Bytes& f) { PutU32(f, fat + 4 * layout.directorySector, 128); },
       "chain: link out of range"},
      {"directory start past the FAT", [](Bytes& f) { PutU32(f, 48, 1000); }, "chain: start sector out of range"},
      {"root renamed", [&](Bytes& f) { f[layout.Offset(layout.directorySector)] = 'X'; },
       "directory: first entry is not the root"},
  };
  // The Word text check rides on every case, so a reader that ignored the verdict and parsed on
  // would fail here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes file = good;
    c.damage(file);
    const SpanVerdict verdict = Classify(file);
    EXPECT_EQ(verdict.result, SpanResult::kNotValid);
    EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_EQ(WordDocumentText(ByteView(file.data(), file.size())), "");
  }
}

// The expected texts show the conversions: 0x93, 0x94 and 0xE9 come out as curly quotes and é, a
// doubled CR yields one CRLF, and 0x07 and 0x0B become blanks while a tab stays.
TEST(WordText, PiecesOfBothWidthsThroughThePieceTable) {
  const struct {
    const char* label;
    std::vector<Piece> pieces;
    size_t properties;
    const char* text;
  } cases[] = {
      {"one UTF-16 piece", {{Utf16(u"Hello world")}}, 0, "Hello world"},
      {"8-bit piece, Windows-1252", {{Latin("\x93quoted\x94 caf\xE9"), true}}, 0, "\u201Cquoted\u201D caf\u00E9"},
      {"mixed pieces", {{Latin("Report "), true}, {Utf16(u"季度")}}, 0, "Report 季度"},
      {"paragraph ending in two CRs", {{Utf16(u"Title\r\rBody\r")}}, 0, "Title\r\nBody\r\n"},
      {"controls become blanks", {{Utf16(u"a\x07" u"b\x0B" u"c\td")}}, 0, "a b c\td"},
      {"formatting entries before the piece table", {{Utf16(u"after")}}, 20, "after"},
  };
  // With no edit, each case checks only the piece table walk and the width handling.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(WordText(WordDocument(c.pieces, c.properties)), c.text);
  }
}

TEST(WordText, EveryOffsetAndCountStaysInsideItsStream) {
  const std::vector<Piece> two = {{Utf16(u"first ")}, {Utf16(u"second")}};
  // The offsets follow the layout: clx + 1 is the lcb, and clx + 5 is the first position. Three
  // positions take 12 bytes, so clx + 17 starts the first descriptor (fc at +2) and clx + 25 the
  // second. clx + 13 is the closing position, which is set to 2, below the previous 6.
  const size_t clx = 64;
  const struct {
    const char* label;
    std::function<void(Bytes&, Bytes&)> edit;
    const char* text;
  } cases[] = {
      // fcClx + 9 would wrap in 32 bits.
      {"fcClx at the top", [](Bytes& d, Bytes&) { PutU32(d, 0x1A2, 0xFFFFFFFF); }, ""},
      {"fcClx past the table", [](Bytes& d, Bytes& t) { PutU32(d, 0x1A2, static_cast<uint32_t>(t.size())); }, ""},
      {"lcb below 4", [&](Bytes&, Bytes& t) { PutU32(t, clx + 1, 2); }, ""},
      {"lcb past the table", [&](Bytes&, Bytes& t) { PutU32(t, clx + 1, 0xFFFFFFF0); }, ""},
      {"stream too short for fcClx", [](Bytes& d, Bytes&) { d.resize(420); }, ""},
      {"not Word 97", [](Bytes& d, Bytes&) { PutU16(d, 0x20, 12); }, ""},
      {"encrypted", [](Bytes& d, Bytes&) { PutU16(d, 0x0A, 0x0300); }, ""},
      {"second piece past the stream", [&](Bytes&, Bytes& t) { PutU32(t, clx + 5 + 12 + 8 + 2, 0x3FFFFFF0); }, "first "},
      {"positions going back", [&](Bytes&, Bytes& t) { PutU32(t, clx + 5 + 8, 2); }, "first "},
      {"8-bit offset past the stream", [&](Bytes&, Bytes& t) { PutU32(t, clx + 5 + 12 + 2, 0x7FFFFFFF); }, ""},
  };
  // Where a later piece is bad, the text of the pieces before it is kept, as the expected "first "
  // shows. A bad first piece gives nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(WordText(WordDocument(two, 0, c.edit)), c.text);
  }
}

TEST(WordText, TextStopsAtItsLimit) {
  // 10,000 units, then more: the walk stops after the piece that passes
  // 8,192 units; a piece that does not fit in 16,384 is cut.
  const std::u16string many(10000, u'a');
  // The text is ASCII, so each unit becomes one output byte. The expected size is exactly the
  // first piece's 10,000.
  EXPECT_EQ(WordText(WordDocument({{Utf16(many)}, {Utf16(u"more")}})).size(), 10000u);
  const std::u16string huge(20000, u'b');
  EXPECT_EQ(WordText(WordDocument({{Utf16(huge)}})).size(), 16384u);
}

// BIFF8 records.
void Record(Bytes& stream, uint16_t type, const Bytes& data) {
  // A BIFF record header is a 16-bit type and a 16-bit length, so `data` must stay under 65,536
  // bytes or the length is cut.
  const size_t at = stream.size();
  stream.resize(at + 4);
  PutU16(stream, at, type);
  PutU16(stream, at + 2, static_cast<uint32_t>(data.size()));
  stream.insert(stream.end(), data.begin(), data.end());
}

// 0x0600 goes in the first word and `kind` in the second; the other twelve bytes stay zero.
Bytes Bof(uint16_t kind) {
  Bytes data(16);
  PutU16(data, 0, 0x0600);
  PutU16(data, 2, kind);
  return data;
}

// The name's length goes in byte 6 and its bytes from byte 8, one each. Bytes 0 to 5 and 7 stay
// zero, and names longer than 255 bytes would not fit the length byte.
Bytes BoundSheet(std::string_view name) {
  Bytes data(8 + name.size());
  data[6] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), data.begin() + 8);
  return data;
}

// Only the string index is set, at byte 6. The first six bytes stay zero.
Bytes LabelSst(uint32_t index) {
  Bytes data(10);
  PutU32(data, 6, index);
  return data;
}

// A shared string header: count, flags.
Bytes StringHeader(uint16_t characters, uint8_t flags) { return {static_cast<uint8_t>(characters), static_cast<uint8_t>(characters >> 8), flags}; }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The stream name can be changed, so the same records can be stored under "Book" as well.
std::string BookText(const Bytes& workbook, size_t limit = 16384, const char* name = "Workbook") {
  const Bytes file = test::WriteCompoundFile({{name, workbook}});
  return WorkbookText(ByteView(file.data(), file.size()), limit);
}

TEST(WorkbookText, SheetNamesThenSharedStringsOfCells) {
  Bytes book;
  Record(book, 0x0809, Bof(0x0005));
  Record(book, 0x0085, BoundSheet("A"));
  Record(book, 0x0085, BoundSheet("B"));
  // The SST data starts with two 32-bit counts, both 1, then one string with a single 8-bit
  // character.
  Record(book, 0x00FC, Concat({Bytes{1, 0, 0, 0, 1, 0, 0, 0}, StringHeader(1, 0), Latin("x")}));
  Record(book, 0x000A, {});
  Record(book, 0x0809, Bof(0x0010));
  Record(book, 0x00FD, LabelSst(0));
  Record(book, 0x00FD, LabelSst(7));  // no such string
  Record(book, 0x000A, {});
  // Sheet names come first, then each found cell string, all joined by " | ". The index-7 cell
  // adds nothing.
  EXPECT_EQ(BookText(book), "A | B | x");
  // An Excel 5 workbook has no shared strings to read.
  EXPECT_EQ(BookText(book, 16384, "Book"), "");
}

TEST(WorkbookText, StringsContinueOverRecords) {
  // "abcdef" with three 8-bit characters in the SST record and the rest
  // 16-bit in a CONTINUE record, whose first byte says so; then a rich
  // string whose runs straddle the next record boundary, then "end".
  Bytes book;
  Record(book, 0x0809, Bof(0x0005));
  Record(book, 0x00FC, Concat({Bytes{3, 0, 0, 0, 3, 0, 0, 0}, StringHeader(6, 0), Latin("abc")}));
  // The leading 1 makes "d季f" 16-bit. The next string has flags 0x08 and a 16-bit run count of 1,
  // so four run bytes follow its text: two here and two at the start of the next CONTINUE, which
  // must be passed over to reach the header of "end".
  Record(book, 0x003C, Concat({Bytes{1}, Utf16(u"d季f"), StringHeader(2, 0x08), Bytes{1, 0}, Latin("rt"), Bytes{0, 0}}));
  Record(book, 0x003C, Concat({Bytes{1, 0}, StringHeader(3, 0), Latin("end")}));
  Record(book, 0x000A, {});
  Record(book, 0x0809, Bof(0x0010));
  // The three cells refer to the strings in their SST order, which sets the order of the expected
  // text.
  for (uint32_t i = 0; i < 3; ++i) Record(book, 0x00FD, LabelSst(i));
  Record(book, 0x000A, {});
  EXPECT_EQ(BookText(book), "abcd季f | rt | end");

  // A string whose characters go on in a record of no bytes ends the table
  // (its reader once went on reading zeros from nowhere).
  Bytes broken;
  Record(broken, 0x0809, Bof(0x0005));
  // The string claims six characters but only three follow, and the next record holds none. The
  // whole result is empty, so even cell 0 has no string.
  Record(broken, 0x00FC, Concat({Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, StringHeader(6, 0), Latin("abc")}));
  Record(broken, 0x003C, {});
  Record(broken, 0x00FD, LabelSst(0));
  Record(broken, 0x000A, {});
  EXPECT_EQ(BookText(broken), "");
}

// Forty names run far past a limit of 48. The bounds show the limit is not a cut: the text goes
// past 48 bytes but ends less than 16 bytes beyond it.
TEST(WorkbookText, ANameNeedsOnlyTheFirstWords) {
  Bytes book;
  Record(book, 0x0809, Bof(0x0005));
  for (int i = 0; i < 40; ++i) Record(book, 0x0085, BoundSheet("Sheet" + std::to_string(i)));
  Record(book, 0x000A, {});
  // At 48 bytes, each "SheetN | " entry adds nine or ten bytes.
  const std::string text = BookText(book, 48);
  EXPECT_GT(text.size(), 48u);
  EXPECT_LT(text.size(), 48u + 16);
}

// PowerPoint records: version and instance, type, length.
void Atom(Bytes& stream, uint16_t type, const Bytes& data, uint16_t instance = 0) {
  // The first word holds the instance shifted left by four, with its low four bits zero. Then come
  // the 16-bit type and a 32-bit length of the data.
  const size_t at = stream.size();
  stream.resize(at + 8);
  PutU16(stream, at, static_cast<uint32_t>(instance << 4));
  PutU16(stream, at + 2, type);
  PutU32(stream, at + 4, static_cast<uint32_t>(data.size()));
  stream.insert(stream.end(), data.begin(), data.end());
}

Bytes Container(uint16_t type, const Bytes& children, uint16_t instance = 0) {
  Bytes record;
  Atom(record, type, children, instance);
  // Setting the low four bits of the first byte to 0xF turns the atom into a container whose data
  // is read as child records.
  record[0] |= 0x0F;
  return record;
}

std::string SlidesText(const Bytes& stream) {
  const Bytes file = test::WriteCompoundFile({{"PowerPoint Document", stream}});
  return PresentationText(ByteView(file.data(), file.size()));
}

TEST(PresentationText, SlideTextWithoutMastersAndNotes) {
  auto chars = [](std::u16string_view text) {
    Bytes atom;
    Atom(atom, 0x0FA0, Utf16(text));
    return atom;
  };
  Bytes bytesAtom;
  // The byte 0xE9 in this 8-bit atom must come out as é.
  Atom(bytesAtom, 0x0FA8, Latin("Body caf\xE9"));
  const Bytes stream = Concat({
      Container(0x03E8, Concat({Container(0x0FF0, chars(u"Title 季度"), 0), Container(0x0FF0, chars(u"Master list"), 1)})),
      Container(0x03F8, chars(u"Click to edit the title")),
      Container(0x03EE, Container(0x040C, bytesAtom)),
      Container(0x03F0, chars(u"Speaker notes")),
  });
  // Only the instance 0 list inside 0x03E8 and the slide's bytes atom come out, each ending in
  // CRLF. The instance 1 list and the texts under 0x03F8 and 0x03F0 are left out.
  EXPECT_EQ(SlidesText(stream), "Title 季度\r\nBody caf\u00E9\r\n");

  // A record running past its container ends that container only.
  Bytes broken = Container(0x03EE, chars(u"kept"));
  Bytes overrun;
  Atom(overrun, 0x0FA0, Utf16(u"lost"));
  // The inner atom's length is set to 0x1000, far beyond the 8 bytes its container holds. The
  // reader must leave that container yet still read the top-level "after" atom.
  PutU32(overrun, 4, 0x1000);
  broken = Concat({broken, Container(0x03EE, overrun), chars(u"after")});
  EXPECT_EQ(SlidesText(broken), "kept\r\nafter\r\n");
}

}  // namespace
}  // namespace vorsa
