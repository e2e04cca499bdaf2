// ZIP records and the text of Office 2007 packages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/zip_package.h"
#include "tests/content/compound_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PutU16;
using test::PutU32;

std::filesystem::path Cases() { return test::Fixture("ooxml_cases.sh", "ooxml_cases"); }

std::string Text(const std::string& file, TypeId type) {
  const Bytes bytes = test::ReadFile(Cases() / file);
  return OoxmlText(ByteView(bytes.data(), bytes.size()), type);
}

SpanVerdict Check(const Bytes& bytes, uint64_t* size = nullptr) {
  uint64_t s = 0;
  return CheckZipInMemory(ByteView(bytes.data(), bytes.size()), size ? size : &s);
}

// A stored local entry of `dataSize` bytes at `at`, named "a".
void LocalEntry(Bytes& zip, size_t at, uint32_t dataSize) {
  PutU32(zip, at, 0x04034B50);
  PutU32(zip, at + 18, dataSize);
  PutU16(zip, at + 26, 1);
  zip[at + 30] = 'a';
}

TEST(ZipRecords, ShortSpansAndRecordsCutByTheEndNeedMoreData) {
  const struct {
    const char* label;
    size_t size;
    std::function<void(Bytes&)> build;
    SpanResult result;
    const char* reason;
  } cases[] = {
      {"empty", 0, [](Bytes&) {}, SpanResult::kNotValid, "ZIP: empty span"},
      {"300 bytes", 300, [](Bytes& z) { LocalEntry(z, 0, 10); }, SpanResult::kNeedMoreData, "ZIP: span shorter than a sector"},
      {"not a record", 512, [](Bytes& z) { z[0] = 'h'; }, SpanResult::kNotValid, "ZIP: not a record"},
      // Local header fields run to byte 29, central header ones to 45.
      {"local header cut at 12 bytes", 512,
       [](Bytes& z) {
         LocalEntry(z, 0, 469);
         PutU32(z, 500, 0x04034B50);
       },
       SpanResult::kNeedMoreData, "ZIP local header: beyond the span"},
      {"central header cut at 40 bytes", 512,
       [](Bytes& z) {
         LocalEntry(z, 0, 441);
         PutU32(z, 472, 0x02014B50);
       },
       SpanResult::kNeedMoreData, "ZIP central header: beyond the span"},
      {"data past the span", 512, [](Bytes& z) { LocalEntry(z, 0, 100000); }, SpanResult::kNeedMoreData,
       "ZIP: records run past the span"},
      {"data 2 GiB past the span", 512, [](Bytes& z) { LocalEntry(z, 0, 0x7FFFFFFF); }, SpanResult::kNotValid,
       "ZIP: records run far past the span"},
      {"descriptor never found", 512,
       [](Bytes& z) {
         LocalEntry(z, 0, 0);
         PutU16(z, 6, 0x0008);
       },
       SpanResult::kNeedMoreData, "ZIP data descriptor: beyond the span"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes zip(c.size);
    c.build(zip);
    const SpanVerdict verdict = Check(zip);
    EXPECT_EQ(verdict.result, c.result);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

TEST(ZipRecords, SizesThatFollowTheDataAreFound) {
  // Written to a pipe, zip puts each entry's sizes in a descriptor after
  // its data.
  const auto archives = test::Fixture("archives.sh", "archives");
  for (const char* name : {"streamed.zip", "members.zip"}) {
    SCOPED_TRACE(name);
    Bytes bytes = test::ReadFile(archives / name);
    const uint64_t fileSize = bytes.size();
    const Bytes tail = test::RandomBytes(4096, 3);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    uint64_t size = 0;
    TypeId type = 0;
    EXPECT_EQ(ClassifyZipPackage(ByteView(bytes.data(), bytes.size()), &size, &type).result, SpanResult::kSizeKnown);
    EXPECT_EQ(size, fileSize);
    EXPECT_EQ(type, 61);
  }
}

TEST(OoxmlText, TextElementsOnlyWithParagraphBreaks) {
  // Blank paragraphs first, then a title in one-letter runs; the body was
  // stored as "WORD/Document.xml"; field codes and deleted text are not
  // text.
  EXPECT_EQ(Text("runs.docx", 37), "Title\r\nFish & chips 中文 &bogus; \ttabbed\r\n");
  EXPECT_EQ(Text("strings.xlsx", 38), "alpha\r\nbeta\r\n");
  // A size of 0 in the directory reads nothing; 4 GiB reads what is there.
  EXPECT_EQ(Text("declared-0.docx", 37), "");
  EXPECT_EQ(Text("declared-4g.docx", 37), Text("runs.docx", 37));
  EXPECT_EQ(Text("runs.docx", 38), "");
}

TEST(OoxmlText, SlidesInNumberOrderWhateverTheirMarkup) {
  EXPECT_EQ(Text("slides.pptx", 89), "One\r\nTwo\r\nThree\r\nTen\r\n");
}

TEST(StripXmlTags, ReadsTheFirstPartOfHugeXml) {
  std::string xml = "<a:t>start</a:t>";
  xml.resize(kXmlReadLimit - 7, ' ');
  xml += "<a:t>cut off</a:t><a:t>beyond</a:t>";
  const std::string text = StripXmlTags(Bytes(xml.begin(), xml.end()));
  EXPECT_EQ(text, "start");
}

}  // namespace
}  // namespace vorsa
