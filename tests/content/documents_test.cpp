// The document readers on documents made by the programs that write them:
// LibreOffice (doc, xls, ppt, pptx), python-docx, openpyxl and xlwt.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "content/compound_file.h"
#include "content/document_text.h"
#include "content/zip_package.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

std::filesystem::path Documents() { return test::Fixture("office_documents.sh", "office_documents"); }

// The texts each document holds, from the fixture's texts.txt.
std::multimap<std::string, std::string> ExpectedTexts() {
  std::multimap<std::string, std::string> texts;
  std::ifstream in(Documents() / "texts.txt");
  for (std::string line; std::getline(in, line);) {
    const size_t kind = line.find('\t');
    const size_t text = line.find('\t', kind + 1);
    if (kind != std::string::npos && text != std::string::npos) texts.emplace(line.substr(0, kind), line.substr(text + 1));
  }
  return texts;
}

bool IsCompoundFile(ByteView span) { return span.U32(0) == 0xE011CFD0; }

// Size and refined type, by the reader carving uses for the signature.
SpanVerdict Classify(ByteView span, uint64_t* size, TypeId* type) {
  return IsCompoundFile(span) ? ClassifyCompoundFile(span, size, type) : ClassifyZipPackage(span, size, type);
}

struct DocumentCase {
  const char* file;
  TypeId type;
  const char* name;  // the name text a carved copy gets: the first words, made fit for a file name
};

// é is beyond ASCII and becomes a blank; "。" and "|" too; CJK stays.
const DocumentCase kDocuments[] = {
    {"latin.doc", 36, "Harbour survey notes The caf on the quay opened "},
    {"cjk.doc", 36, "季度报告 2024 销售额增长了百分之十 "},
    {"latin.docx", 37, "Harbour survey notes The caf on the quay opened "},
    {"cjk.docx", 37, "季度报告 2024 销售额增长了百分之十 "},
    {"latin.xls", 87, "Budget Notes Harbour fees Caf rent"},
    {"cjk.xls", 87, "季度 Notes 销售额 Caf rent"},
    {"strings.xls", 87, "Strings entry 0000 项目0000 entry 0001 harbour ent"},
    {"latin.xlsx", 38, "Harbour fees Caf rent "},
    {"cjk.xlsx", 38, "销售额 Caf rent "},
    {"latin.ppt", 90, "Harbour survey Findings from the quay Next steps"},
    {"cjk.ppt", 90, "季度报告 销售额增长 下一步 Repaint the caf "},
    {"latin.pptx", 89, "Harbour survey Findings from the quay Next steps"},
    {"cjk.pptx", 89, "季度报告 销售额增长 下一步 Repaint the caf "},
};

TEST(Documents, SizeTypeNameAndTextOfEachFormat) {
  const auto texts = ExpectedTexts();
  for (const DocumentCase& document : kDocuments) {
    SCOPED_TRACE(document.file);
    std::vector<uint8_t> bytes = test::ReadFile(Documents() / document.file);
    const uint64_t fileSize = bytes.size();
    // As carving sees it: the document, then another file's bytes.
    const std::vector<uint8_t> tail = test::RandomBytes(65536, 16);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const ByteView span(bytes.data(), bytes.size());

    uint64_t size = 0;
    TypeId type = 0;
    EXPECT_EQ(Classify(span, &size, &type).result, SpanResult::kSizeKnown);
    EXPECT_EQ(size, fileSize);
    EXPECT_EQ(type, document.type);
    EXPECT_EQ(DocumentNameText(span, type), document.name);

    const std::string preview = DocumentPreviewText(span, type);
    if (std::string(document.file) != "strings.xls") {
      const auto [first, last] = texts.equal_range(document.file);
      ASSERT_NE(first, last);
      for (auto it = first; it != last; ++it) EXPECT_NE(preview.find(it->second), std::string::npos) << it->second;
    }
    // A workbook's text is its strings, not the numbers in its cells.
    EXPECT_EQ(preview.find("12345"), std::string::npos);
  }
}

TEST(Documents, SharedStringsContinuedOverRecordsStayWhole) {
  const auto texts = ExpectedTexts();
  const std::vector<uint8_t> bytes = test::ReadFile(Documents() / "strings.xls");
  const std::string preview = DocumentPreviewText(ByteView(bytes.data(), bytes.size()), 87);
  // The preview holds the strings in order up to its limit, every one whole
  // (a string cut at a record boundary would be missing while later ones
  // are there), and the limit lies beyond the first two records' worth of
  // strings: at most 8224 bytes each, 21 to 35 bytes a string.
  const auto [first, last] = texts.equal_range("strings.xls");
  size_t found = 0;
  bool ended = false;
  for (auto it = first; it != last; ++it) {
    const bool present = preview.find(it->second + " |") != std::string::npos;
    EXPECT_FALSE(present && ended) << it->second << " after a missing string";
    if (present && !ended) ++found;
    ended = ended || !present;
  }
  EXPECT_GT(found, 2 * 8224 / 21u);
  EXPECT_LE(preview.size(), 3 * 0x4000u + 1024);
}

TEST(Documents, EveryCutNeedsMoreDataOrIsRefused) {
  for (const DocumentCase& document : kDocuments) {
    SCOPED_TRACE(document.file);
    const std::vector<uint8_t> whole = test::ReadFile(Documents() / document.file);
    for (size_t cut = 0; cut < whole.size(); cut += 512) {
      SCOPED_TRACE(cut);
      // An exact copy, so that a read past the cut is an error under ASan.
      const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const ByteView span(bytes.data(), bytes.size());
      uint64_t size = 0;
      TypeId type = 0;
      const SpanVerdict verdict = Classify(span, &size, &type);
      if (verdict.result == SpanResult::kSizeKnown) {
        // Everything that sizes the file lay before the cut.
        EXPECT_EQ(size, whole.size());
        EXPECT_EQ(type, document.type);
      } else {
        EXPECT_TRUE(verdict.result == SpanResult::kNeedMoreData || verdict.result == SpanResult::kNotValid)
            << static_cast<int>(verdict.result);
      }
      // The text readers answer too, with whatever text they can trust.
      DocumentNameText(span, document.type);
      DocumentPreviewText(span, document.type);
    }
  }
}

}  // namespace
}  // namespace vorsa
