// Names of recovered files and folders. Found names come from disk data and
// are hostile: each is made one harmless path component before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorsa {

// Longest component written, in bytes: the usual NAME_MAX.
constexpr size_t kMaxNameBytes = 255;
// What a name is cut to when a target finds it too long all the same (an
// encrypting file system keeps less).
constexpr size_t kShortNameBytes = 143;

// A found name as one path component that stays where it is put and that a
// person can still read: a "/", a control character (C0, C1, the
// bidirectional controls) and a byte that is no UTF-8 become "%XX", one per
// byte; ":" becomes a blank; an empty name is "_", and "." and ".." are "_."
// and "_..". Longer than kMaxNameBytes bytes, it is cut before its
// extension (which is kept), never inside a character. Any other name is
// kept as it is.
std::string CleanNameComponent(std::string_view name);

// How far MakeSafeName goes for a target that refused a name.
enum class SafeNameStep {
  Forbidden,   // the characters Windows file systems refuse (" * / : < > ? \ |),
               // and dots and blanks at the end, become "_"
  AsciiOnly,   // so does every character but printable ASCII
};

// The name for a file system that refused it, at most `maxBytes` bytes (cut
// before the extension, never inside a character). The same name always
// gives the same result.
std::string MakeSafeName(std::string_view name, SafeNameStep step = SafeNameStep::Forbidden,
                         size_t maxBytes = kMaxNameBytes);

// "name (n).ext" for the n-th file of the same name ("name (n)" without an
// extension, and for folders), the name cut to leave room for the number.
std::string NumberedName(std::string_view name, unsigned n, bool keepExtension);

// True when `path`, taken apart lexically, lies below `folder` (or is it).
bool LiesInside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vorsa
