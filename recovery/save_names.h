// Names of recovered files and folders. Found names come from disk data and
// are hostile: each is made one harmless path component before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorsa {

// Longest component written, in bytes: the usual NAME_MAX of 255 less room
// for a " (n)" suffix.
constexpr size_t kMaxNameBytes = 240;

// A found name as one path component that stays where it is put: no "/", no
// NUL or other control character, never empty, "." or "..", valid UTF-8, at
// most kMaxNameBytes bytes (cut before the extension, which is kept). Each
// offending character becomes a decimal digit, as MakeSafeName does; ":"
// becomes a blank. Any other name is kept as it is.
std::string CleanNameComponent(std::string_view name);

// The name for a file system that refused it: every character other than
// printable ASCII (less " * / : < > ? \ |) and the CJK ideographs U+4E00 to
// U+9FA5 becomes a decimal digit. The digit is taken from the character, so
// the same name always gives the same result.
std::string MakeSafeName(std::string_view name);

// "name (n).ext" for the n-th file of the same name ("name (n)" without an
// extension, and for folders).
std::string NumberedName(std::string_view name, unsigned n, bool keepExtension);

// True when `path`, taken apart lexically, lies below `folder` (or is it).
bool LiesInside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vorsa
