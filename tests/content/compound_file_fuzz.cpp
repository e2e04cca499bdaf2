// Any bytes as the span of a carved compound file: sizing and typing,
// opening, reading streams and the Word, Excel and PowerPoint text readers
// must stay inside the bytes and answer with one of their results.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "content/compound_file.h"
#include "content/document_text.h"
#include "content/office_text.h"
#include "tests/content/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  const std::vector<uint8_t> bytes(data, data + size);  // exactly sized, so over-reads show
  const ByteView span(bytes.data(), bytes.size());

  uint64_t found = 0;
  TypeId type = 0;
  const SpanVerdict verdict = ClassifyCompoundFile(span, &found, &type);
  const bool known = type == 36 || type == 87 || type == 90 || type == 91 || type == 96;
  if (verdict.ok() ? !known || found == 0 : verdict.result != SpanResult::kNeedMoreData && verdict.result != SpanResult::kNotValid)
    std::abort();

  CompoundFile file;
  if (OpenCompoundFile(span, &file).ok()) {
    for (const char* name : {"WordDocument", "1Table", "Workbook", "PowerPoint Document"}) {
      std::vector<uint8_t> stream;
      if (ReadCompoundStream(file, name, &stream).ok() && stream.size() > kCompoundMaxBuffer) std::abort();
    }
  }
  test::AbortUnlessUtf8(WordDocumentText(span));
  test::AbortUnlessUtf8(WorkbookText(span, 16384));
  test::AbortUnlessUtf8(PresentationText(span));
  for (const TypeId document : {36, 87, 90}) {
    const std::string name = DocumentNameText(span, document);
    test::AbortUnlessUtf8(name);
    if (name.size() > 3 * kNameTextLength) std::abort();
  }
  return 0;
}
