// What the Word, Excel and PowerPoint text readers share.
#include "content/office_text.h"

#include "content/text_units.h"

namespace vorsa {

// Each CR whose predecessor is also a CR is dropped, so "a\r\r\x01b" becomes "a\r\n b": one line
// break, and the control unit becomes a blank.
TextUnits CleanControlCharacters(const TextUnits& units) {
  TextUnits clean;
  clean.reserve(units.size() + units.size() / 8);
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t unit = units[i];
    if (unit == '\r') {
      if (i > 0 && units[i - 1] == '\r') continue;
      clean.push_back('\r');
      clean.push_back('\n');
    } else {
      clean.push_back(unit < 0x20 && unit != '\t' && unit != '\n' ? ' ' : unit);
    }
  }
  return clean;
}

// The checks run in order and stop at the first failure, so a stream is read only from a compound
// file that opened.
bool ReadDocumentStream(ByteView span, std::string_view name, CompoundFile* file, std::vector<uint8_t>* stream) {
  return span.size() >= kMinDocumentSpan && OpenCompoundFile(span, file).ok() &&
         ReadCompoundStream(*file, name, stream).ok();
}

}  // namespace vorsa
