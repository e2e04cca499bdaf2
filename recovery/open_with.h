// Opening one found file with the program the desktop associates with its
// type: the file is saved into a private temporary folder first, and is
// never handed over when it is a program or a script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "recovery/save.h"

namespace vorsa {

// Where opened files are put: $XDG_CACHE_HOME/vorsa/VorsaTemp (or
// ~/.cache/vorsa/VorsaTemp), only the user may enter it.
std::filesystem::path TempOpenFolder();

// False for what would run instead of being shown: a name with the
// extension of a program or script, or data that starts as one (ELF, PE,
// Mach-O, "#!").
bool MayOpenWithDefaultProgram(std::string_view name, std::span<const uint8_t> head);

// Starts the desktop's default program for `path` (xdg-open) without
// waiting for it; false, with the reason, when it cannot be started.
using ProgramLauncher = std::function<bool(const std::filesystem::path& path, std::string* error)>;
bool LaunchDefaultProgram(const std::filesystem::path& path, std::string* error);

// The files opened so far in this run, with their sizes.
struct HeldTempFiles {
  uint32_t count = 0;
  uint64_t bytes = 0;
};
void AddTempFile(const std::filesystem::path& path, uint64_t size);
// Deletes every listed file still there; those that cannot be deleted stay
// listed and are counted.
HeldTempFiles ReleaseTempFiles();

// The Open command. True when the file was written and handed to the
// default program.
bool OpenWithAssociatedProgram(ResultSet& results, NodeRef ref, SaveCommandUi& ui, const SaveContext& context,
                               const ProgramLauncher& launch = LaunchDefaultProgram);

}  // namespace vorsa
