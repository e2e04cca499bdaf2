// ZIP archives and Office 2007 documents (ZIP packages of XML parts) held in
// a span: their size, their kind and their visible text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carve/file_types.h"
#include "content/span_result.h"
#include "foundation/byte_view.h"
#include "foundation/zip_memory.h"

namespace vorsa {

// XML parts are read this far and no further.
inline constexpr size_t kXmlReadLimit = 0x28000;
// Office 2007 texts hold at most this many UTF-16 units.
inline constexpr size_t kOoxmlTextUnits = 0x4000;

// The length of the ZIP archive at the start of `span`, from a walk over its
// records (local entries with their data, central directory, end record). A
// span shorter than 512 bytes, or whose records run past its end, needs more
// data. An entry whose sizes follow its data (a data descriptor, as written
// by programs that stream their output) is passed by finding that
// descriptor.
SpanVerdict CheckZipInMemory(ByteView span, uint64_t* size);

// The same walk, and the kind of document the package is, from its first
// entry under "word/" (37), "xl/" (38) or "ppt/" (89); 61 for any other ZIP.
SpanVerdict ClassifyZipPackage(ByteView span, uint64_t* size, TypeId* typeId);

// The first kXmlReadLimit bytes of entry `name` (found without regard to
// ASCII case), or nothing when it is absent or damaged.
std::optional<std::vector<uint8_t>> ExtractZipEntry(MemoryZip& zip, const std::string& name);

// The text of the first kXmlReadLimit bytes of an Office 2007 part: the
// content of its text elements (w:t, a:t, t), with the XML escapes
// (&amp; &#21326; ...) decoded, a line break at the end of each paragraph
// (w:p, a:p) and string item (si, is) and at each w:br, and a tab at each
// w:tab. Markup, field codes, deleted text and cell values are not text.
// Not checked to be UTF-8.
std::string StripXmlTags(std::span<const uint8_t> xml);

// The text of an Office 2007 document: the body of a Word document (37), the
// shared strings of a workbook (38; the strings in its sheets when it has no
// shared ones), the slides of a presentation (89) in their numbered order.
// At most kOoxmlTextUnits units, without leading line breaks; empty when
// there is none.
std::string OoxmlText(ByteView span, TypeId typeId);

}  // namespace vorsa
