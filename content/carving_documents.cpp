/*
 * Fills the table carving takes with the compound-file sizer and the document name reader, passing
 * the reader's result to carving by its numeric value.
 */
#include "content/carving_documents.h"

#include "content/compound_file.h"
#include "content/document_text.h"
#include "content/span_result.h"

namespace vorsa {
namespace {

// SizeCompoundFile casts one result type to the other, so their shared values must match; if they
// ever differ, the build fails.
static_assert(static_cast<int32_t>(SpanResult::kNeedMoreData) == static_cast<int32_t>(CarveResult::kNeedData) &&
              static_cast<int32_t>(SpanResult::kSizeKnown) == static_cast<int32_t>(CarveResult::kSizeKnown) &&
              static_cast<int32_t>(SpanResult::kNotValid) == static_cast<int32_t>(CarveResult::kNotValid));

CarveResult SizeCompoundFile(ByteView span, uint64_t* size, TypeId* typeId) {
  // The reader's results carry the numbers carving stores.
  return static_cast<CarveResult>(ClassifyCompoundFile(span, size, typeId).result);
}

}  // namespace

DocumentReaders CarvingDocumentReaders() {
  DocumentReaders readers;
  readers.compoundFile = SizeCompoundFile;
  readers.nameText = DocumentNameText;
  return readers;
}

}  // namespace vorsa
