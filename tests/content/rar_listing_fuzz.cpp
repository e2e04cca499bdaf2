// Any bytes as a RAR archive's span, and as a text file of unknown encoding:
// the block walk must end (a header size of 0 once looped forever), and
// every decoded text must be valid UTF-8 without reading past the bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "content/archive_listing.h"
#include "content/document_text.h"
#include "content/text_decoding.h"
#include "tests/content/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  const std::vector<uint8_t> bytes(data, data + size);
  test::AbortUnlessUtf8(ArchiveListing(ByteView(bytes.data(), bytes.size()), 62));
  test::AbortUnlessUtf8(PreviewTextFromBytes(bytes));
  test::AbortUnlessUtf8(DecodeLegacyText(bytes));
  LooksLikePlainText(bytes, 1024);
  const std::string name = SanitizeNameText(std::string(bytes.begin(), bytes.end()));
  test::AbortUnlessUtf8(name);
  return 0;
}
