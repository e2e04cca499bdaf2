// Text decoding, the plain-text test, names of carved documents and archive
// listings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/archive_listing.h"
#include "content/document_text.h"
#include "content/text_decoding.h"
#include "foundation/texts.h"
#include "tests/content/compound_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PutU16;
using test::PutU32;

// The bytes of a literal, zeros included, or of a string.
template <size_t N>
Bytes B(const char (&text)[N]) {
  // Copies N - 1 bytes, so the literal's closing zero is dropped but zeros inside it are kept. A
  // std::string built from the char pointer would stop at the first zero.
  return Bytes(text, text + N - 1);
}
// Copies a string's bytes as they are, for texts built at run time.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A byte order mark chooses UTF-8, UTF-16LE or UTF-16BE; without one, valid UTF-8 is kept and
// other bytes are read as GBK. A zero byte or zero UTF-16 unit ends the text, so the UTF-16LE case
// loses its B. An odd trailing UTF-16 byte is dropped, and a GBK lead byte with no partner becomes
// U+FFFD.
TEST(PreviewText, EncodingByMarkOrByContent) {
  const struct {
    const char* label;
    Bytes bytes;
    const char* text;
  } cases[] = {
      {"UTF-8 mark", B("\xEF\xBB\xBF" "caf\xC3\xA9\0junk"), "café"},
      {"UTF-16LE mark", B("\xFF\xFE" "A\0\x2D\x4E\0\0B\0"), "A中"},
      // Read little-endian, this would be garbage.
      {"UTF-16BE mark", B("\xFE\xFF\0A\x4E\x2D"), "A中"},
      {"UTF-16 with an odd last byte", B("\xFF\xFE" "A\0B"), "A"},
      {"ASCII", B("plain text\r\n"), "plain text\r\n"},
      {"UTF-8 beyond the BMP", B("smile \xF0\x9F\x98\x80"), "smile 😀"},
      {"GBK", B("\xD6\xD0\xCE\xC4 text"), "中文 text"},
      {"not UTF-8: E9 then a letter", B("\xE9" "a"), "\xE9\x96\x8D"},  // 閍, GBK E9 61
      {"a lead byte cut off by the end", B("ab\xD6"), "ab\xEF\xBF\xBD"},
      {"zero byte ends the text", B("first\0second"), "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PreviewTextFromBytes(c.bytes), c.text);
  }
}

// The page is 40 lines of 27 bytes, 1080 in all, so it is longer than the 1024-byte limit. An
// escape at byte 4 goes unseen with a limit of 4, while a limit of 0 still rejects a trailing
// 0x80. So a limit of 0 does not mean that nothing is examined.
TEST(PlainText, AsciiGbkAndUtf8PassControlsFail) {
  std::string page;
  for (int i = 0; i < 40; ++i) page += "Line\twith tabs and breaks\r\n";
  const struct {
    const char* label;
    Bytes bytes;
    size_t limit;
    bool plain;
  } cases[] = {
      {"ASCII page", B(page), 1024, true},
      {"GBK Chinese", B("\xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE\r\n"), 1024, true},
      {"UTF-8 Chinese", B("\xE4\xB8\xAD\xE6\x96\x87\n"), 1024, true},
      {"zero byte", B("text\0text"), 1024, false},
      {"escape byte", B("text\x1B[0m"), 1024, false},
      {"escape beyond the limit", B("text\x1B"), 4, true},
      {"lone high byte at the end", B("text\x80"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(LooksLikePlainText(c.bytes, c.limit), c.plain);
  }
}

TEST(DocumentNames, SanitizedFirstWords) {
  const struct {
    const char* label;
    const char* text;
    const char* name;
  } cases[] = {
      {"60 characters", "abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcdefghi",
       "abcdefghij abcdefghij abcdefghij abcdefghij abcd"},
      {"forbidden characters", "a\"b*c/d:e<f>g?h\\i|j", "a b c d e f g h i j"},
      {"only question marks and stars", "???***", " "},
      {"Cyrillic and accents blank, CJK kept", "Отчёт café 季度报告", " caf 季度报告"},
      {"sheets joined by bars", "A | B", "A B"},
      {"line breaks", "\r\n\r\n\r\nTitle\r\nBody", " Title Body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SanitizeNameText(c.text), c.name);
  }
}

// Builds a compound file with a WordDocument stream and a 1Table stream. The table carries the
// text's length, 25 units, and the offset 2048 at which the loop stored the UTF-16 characters. The
// leading breaks are dropped, and ? and the break before Body fold into one space. Type 87 and a
// span cut to 1023 bytes give an empty name.
TEST(DocumentNames, NameOfAWordDocumentStartingWithBlankLines) {
  Bytes document(4096);
  PutU16(document, 0x00, 0xA5EC);
  PutU16(document, 0x0A, 0x0200);
  PutU16(document, 0x20, 14);
  PutU16(document, 0x3E, 22);
  PutU16(document, 0x98, 0x5D);
  PutU32(document, 0x1A2, 0);
  const std::u16string text = u"\r\r\rQuarterly report?\rBody";
  for (size_t i = 0; i < text.size(); ++i) PutU16(document, 2048 + 2 * i, text[i]);
  Bytes table(1 + 4 + 8 + 8);
  table[0] = 2;
  PutU32(table, 1, 16);
  PutU32(table, 9, static_cast<uint32_t>(text.size()));
  PutU32(table, 13 + 2, 2048);
  const Bytes file = test::WriteCompoundFile({{"WordDocument", document}, {"1Table", table}});
  const ByteView span(file.data(), file.size());
  EXPECT_EQ(DocumentNameText(span, 36), "Quarterly report Body");
  EXPECT_EQ(DocumentNameText(span, 87), "");
  EXPECT_EQ(DocumentNameText(span.Sub(0, 1023), 36), "");
}

class ArchiveListingTest : public ::testing::Test {
 protected:
  // Installs the ZipDetail text that ArchiveListing writes as its first line; TearDown clears it
  // so it does not carry over into other tests.
  void SetUp() override { InstallTexts({{"ZipDetail", "Archive contents:"}}); }
  void TearDown() override { InstallTexts({}); }
};

TEST_F(ArchiveListingTest, ZipMembersWithRatiosAndNames) {
  // Info-ZIP's archive: notes.txt deflated, an empty member and a megabyte of
  // zeros (below 1 %) left out, a GBK name, a stored member at 100 %.
  const Bytes zip = test::ReadFile(test::Fixture("archives.sh", "archives") / "members.zip");
  const std::string listing = ArchiveListing(ByteView(zip.data(), zip.size()), 61);
  // notes.txt compresses to a one-digit ratio, whatever zlib makes of it.
  const std::string notes = "%      2024-03-01 09:30   notes.txt\r\n";
  // The character right after the header line is notes.txt's one-digit ratio. It is checked to be
  // 1 to 9 and then replaced by N, so the rest can be compared exactly. The ratio column is eight
  // characters wide: 100% is followed by four spaces and a one-digit ratio with % by six.
  const size_t header = std::string("Archive contents:\r\n").size();
  ASSERT_GT(listing.size(), header + 1 + notes.size());
  EXPECT_TRUE(listing[header] >= '1' && listing[header] <= '9') << listing;
  EXPECT_EQ(listing.substr(0, header) + "N" + listing.substr(header + 1),
            "Archive contents:\r\n"
            "N" + notes +
            "100%    2024-03-01 09:30   中文.txt\r\n"
            "100%    2024-03-01 09:30   stored.txt\r\n");
}

// RAR 1.5-4 blocks.
Bytes RarBlock(uint8_t type, uint16_t flags, Bytes header = {}, const Bytes& data = {}) {
  // Pads the header to at least 7 bytes and writes the type at byte 2, the flags at bytes 3-4 and
  // the header's own length at bytes 5-6. It then appends the data, which that length does not
  // count, and bytes 0 and 1 stay zero.
  header.resize(std::max<size_t>(header.size(), 7));
  header[2] = type;
  PutU16(header, 3, flags);
  PutU16(header, 5, static_cast<uint32_t>(header.size()));
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

// Builds a block of 32 header bytes: packed size at byte 7, unpacked size at byte 11, packed date
// and time at byte 20, name length at byte 26. The name follows, then `packed` bytes of 0x55 as
// data; the block carries flag 0x8000 on top of the caller's flags.
Bytes RarFile(std::string_view name, uint32_t packed, uint32_t unpacked, uint16_t flags = 0) {
  Bytes header(32);
  PutU32(header, 7, packed);
  PutU32(header, 11, unpacked);
  // The upper 16 bits pack the year less 1980 from bit 9, the month from bit 5 and the day in the
  // low bits. The lower 16 bits pack the hour from bit 11 and the minute from bit 5. The listing
  // shows these as its date and time column.
  PutU32(header, 20, (((2024 - 1980) << 9 | 3 << 5 | 1) << 16) | (9 << 11 | 30 << 5));
  PutU16(header, 26, static_cast<uint32_t>(name.size()));
  header.insert(header.end(), name.begin(), name.end());
  return RarBlock(0x74, static_cast<uint16_t>(0x8000 | flags), header, Bytes(packed, 0x55));
}

TEST_F(ArchiveListingTest, RarBlocksWalkedAndChecked) {
  const Bytes marker = B("Rar!\x1A\x07\x00");
  Bytes rar = marker;
  for (const Bytes& block : {RarBlock(0x73, 0, Bytes(13)), RarFile("report.doc", 47, 100), RarFile("tiny.txt", 5, 100),
                             RarFile("big.iso", 10, 10, 0x0100), RarFile("empty.txt", 0, 0),
                             RarFile("\xD6\xD0\xCE\xC4.txt", 120, 100), RarFile("utf8-\xC3\xA9.txt", 50, 100, 0x0200),
                             RarBlock(0x7B, 0x4000)})
    rar.insert(rar.end(), block.begin(), block.end());
  // big.iso, with flag 0x0100, and the empty member get no line. The ratio is packed size over
  // unpacked size, so 47 of 100 gives 47% and 120 of 100 gives 120%. The GBK name is shown as
  // UTF-8, and the name with flag 0x0200 is taken as UTF-8 already.
  EXPECT_EQ(ArchiveListing(ByteView(rar.data(), rar.size()), 62),
            "Archive contents:\r\n"
            "47%     2024-03-01 09:30   report.doc\r\n"
            "5%      2024-03-01 09:30   tiny.txt\r\n"
            "120%    2024-03-01 09:30   中文.txt\r\n"
            "50%     2024-03-01 09:30   utf8-é.txt\r\n");

  // A header size of 0, or one past the span, ends the walk.
  for (const uint32_t size : {0u, 7u, 0xFFFFu}) {
    SCOPED_TRACE(size);
    Bytes broken = marker;
    Bytes stuck = RarFile("stuck.txt", 1, 1);
    // Header sizes 0, 7 and 0xFFFF are written into the first file block, and each must end the
    // walk there. after.txt is never reached, and only the header line remains.
    PutU16(stuck, 5, size);
    for (const Bytes& block : {stuck, RarFile("after.txt", 1, 1)}) broken.insert(broken.end(), block.begin(), block.end());
    EXPECT_EQ(ArchiveListing(ByteView(broken.data(), broken.size()), 62), "Archive contents:\r\n");
  }
  // Without the marker at the start of the span the listing is empty, with not even the header
  // line.
  EXPECT_EQ(ArchiveListing(ByteView(rar.data() + 1, rar.size() - 1), 62), "");
}

}  // namespace
}  // namespace vorsa
