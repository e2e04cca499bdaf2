// The pictures of the program's skin, drawn when the package is made: a
// calm, light look with one blue accent. Every picture is drawn from its
// name and size alone, so the package stays reproducible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorsa::tools {

// The encoded picture `name` (".bmp" or ".png") of `width` x `height`
// pixels. Pure magenta marks what the program draws transparent; PNG
// pictures carry their own transparency.
std::vector<uint8_t> DrawSkinImage(const std::string& name, uint32_t width, uint32_t height);

}  // namespace vorsa::tools
