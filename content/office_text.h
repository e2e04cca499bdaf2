// The visible text of Office 97-2003 documents held in a span: the source of
// carved documents' names and of their text previews. Each opens its own
// compound file and keeps nothing; any thread may call them.
//
// Texts are UTF-8; empty means no text (not a compound file of that kind,
// a stream beyond the span, damage, or a document without text).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "content/compound_file.h"
#include "foundation/byte_view.h"

namespace vorsa {

// Spans of this many bytes or fewer hold no document worth reading.
inline constexpr size_t kMinDocumentSpan = 1024;

// The first step of each reader below: opens the compound file in a span of
// at least kMinDocumentSpan bytes and reads its stream `name`. False when
// any of that fails.
bool ReadDocumentStream(ByteView span, std::string_view name, CompoundFile* file, std::vector<uint8_t>* stream);

// A Word document's text through its piece table, at most 16,384 UTF-16
// units: control characters become blanks, runs of carriage returns one line
// break, and line breaks are CR LF.
std::string WordDocumentText(ByteView span);

// A workbook's sheet names and the shared strings of its cells, joined by
// " | ", collected until the text is longer than `limit` characters (48 for
// names, 16,384 for previews). Shared strings continued over several records
// are followed. An Excel 5 ("Book") workbook gives no text.
std::string WorkbookText(ByteView span, size_t limit);

// A PowerPoint presentation's slide texts in the order they are stored, one
// line each, at most 16,384 UTF-16 units. Master slides, notes and
// handouts are left out.
std::string PresentationText(ByteView span);

}  // namespace vorsa
