// The clone's map reader over arbitrary text: it must end, and a map it
// accepts must come back the same after being written out and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "persist/rescue_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vorsa::Parsed<vorsa::RescueMap> parsed = vorsa::ParseRescueMap(text);
  if (!parsed) return 0;
  const vorsa::Parsed<vorsa::RescueMap> again = vorsa::ParseRescueMap(vorsa::FormatRescueMap(*parsed, {"fuzz"}));
  if (!again || again->Areas() != parsed->Areas() || again->extent() != parsed->extent()) std::abort();
  // Areas cover the extent without gap, and neighbours differ.
  uint64_t next = 0;
  const auto areas = parsed->Areas();
  for (size_t i = 0; i < areas.size(); ++i) {
    if (areas[i].pos != next || areas[i].size == 0) std::abort();
    if (i > 0 && areas[i].status == areas[i - 1].status) std::abort();
    next = areas[i].end();
  }
  if (next != parsed->extent()) std::abort();
  return 0;
}
