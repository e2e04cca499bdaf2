/*
 * Turns a document span into text for the user. DocumentText picks a reader by type id, and
 * unknown types give empty text. DocumentNameText passes that text, with the small workbook limit,
 * through SanitizeNameText and then trims leading blanks. DocumentPreviewText uses the larger
 * workbook limit and sends the archive types to the member listing. Both return empty for spans
 * smaller than kMinDocumentSpan.
 */
#include "content/document_text.h"

#include <vector>

#include "content/archive_listing.h"
#include "content/office_text.h"
#include "content/zip_package.h"
#include "foundation/utf16.h"

namespace vorsa {
namespace {

constexpr size_t kNameTextConsidered = 128;
// A workbook's text for a name stops soon after this many characters.
constexpr size_t kWorkbookNameLimit = 48;
constexpr size_t kWorkbookPreviewLimit = 0x4000;

bool BlankInName(uint16_t unit) {
  static constexpr std::u16string_view kForbidden = u"\"*/:<>?\\|";
  if (unit < 0x20 || kForbidden.find(static_cast<char16_t>(unit)) != std::u16string_view::npos) return true;
  // DEL and every unit above it are blanked unless they lie in the CJK ideograph range.
  return unit >= 0x7F && (unit < 0x4E00 || unit > 0x9FA5);
}

// The text of a document of type `typeId`, whose workbooks stop after
// `workbookLimit` characters.
std::string DocumentText(ByteView span, TypeId typeId, size_t workbookLimit) {
  switch (typeId) {
    case 36: return WordDocumentText(span);
    case 37:
    case 38:
    case 89: return OoxmlText(span, typeId);
    case 87: return WorkbookText(span, workbookLimit);
    case 90: return PresentationText(span);
    default: return {};
  }
}

}  // namespace

std::string SanitizeNameText(std::string_view text) {
  std::vector<uint8_t> units;
  AppendUtf16Le(units, text);
  const size_t considered = std::min(units.size() / 2, kNameTextConsidered);
  std::vector<uint16_t> name;
  for (size_t i = 0; i < considered && name.size() < kNameTextLength; ++i) {
    uint16_t unit = static_cast<uint16_t>(units[2 * i] | units[2 * i + 1] << 8);
    if (BlankInName(unit)) unit = ' ';
    // Blanks are folded as they are made, so "a:?b" gives "a b": both forbidden characters become
    // blanks and the second one is dropped.
    if (unit == ' ' && !name.empty() && name.back() == ' ') continue;
    name.push_back(unit);
  }
  return Utf16ToUtf8(name);
}

std::string DocumentNameText(ByteView span, TypeId typeId) {
  if (span.size() < kMinDocumentSpan) return {};
  std::string name = SanitizeNameText(DocumentText(span, typeId, kWorkbookNameLimit));
  // A name made only of blanks has no non-blank, so npos erases everything and the result is
  // empty.
  name.erase(0, name.find_first_not_of(' '));
  return name;
}

std::string DocumentPreviewText(ByteView span, TypeId typeId) {
  if (span.size() < kMinDocumentSpan) return {};
  if (typeId == 61 || typeId == 62) return ArchiveListing(span, typeId);
  return DocumentText(span, typeId, kWorkbookPreviewLimit);
}

}  // namespace vorsa
