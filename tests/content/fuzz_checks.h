// Checks the content fuzzers make of every text a reader returns.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "content/text_decoding.h"

namespace vorsa::test {

// Every text the readers give out is valid UTF-8, however broken the input.
inline void AbortUnlessUtf8(const std::string& text) {
  const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (RepairUtf8(bytes) != text) std::abort();
}

}  // namespace vorsa::test
