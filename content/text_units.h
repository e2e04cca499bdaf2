// Texts of the binary Office formats are gathered as UTF-16 units, as the
// files store them, and made UTF-8 once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorsa {

using TextUnits = std::vector<uint16_t>;

// Control characters become blanks (tab, line feed and carriage return
// stay); a run of carriage returns (a paragraph mark each, in Word and
// PowerPoint) becomes one CR LF.
TextUnits CleanControlCharacters(const TextUnits& units);

}  // namespace vorsa
