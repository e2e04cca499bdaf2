// Maps and files as text, for the clone's tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "persist/rescue_map.h"
#include "tests/support/temp_dir.h"

namespace vorsa::test {

inline std::string Text(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// "+1024 -512 ?2560": each area's state and size, in order.
inline std::string Layout(const RescueMap& map) {
  std::string text;
  for (const MapArea& area : map.Areas())
    text += (text.empty() ? "" : " ") + std::string(1, static_cast<char>(area.status)) + std::to_string(area.size);
  return text;
}

}  // namespace vorsa::test
