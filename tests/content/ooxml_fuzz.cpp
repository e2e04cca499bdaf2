// Any bytes as the span of a carved ZIP archive or Office 2007 document: the
// record walk, the type refinement, the text of each kind of document and
// the member listing must stay inside the bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "content/archive_listing.h"
#include "content/zip_package.h"
#include "tests/content/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  const std::vector<uint8_t> bytes(data, data + size);
  const ByteView span(bytes.data(), bytes.size());

  uint64_t found = 0;
  TypeId type = 0;
  const SpanVerdict verdict = ClassifyZipPackage(span, &found, &type);
  if (verdict.ok() && type != 37 && type != 38 && type != 89 && type != 61) std::abort();
  uint64_t checked = 0;
  if (CheckZipInMemory(span, &checked).result != verdict.result || (verdict.ok() && checked != found)) std::abort();

  for (const TypeId document : {37, 38, 89}) {
    const std::string text = OoxmlText(span, document);
    test::AbortUnlessUtf8(text);
  }
  test::AbortUnlessUtf8(ArchiveListing(span, 61));
  StripXmlTags(bytes);
  return 0;
}
