// Where the program finds its shipped files and keeps its own.
#pragma once

#include <filesystem>
#include <vector>

namespace vorsa {

// The folder of the running executable.
std::filesystem::path ProgramFolder();

// Where shipped files are looked for, in order: the program's folder (a
// build folder), the data folder of an installation beside it
// (<prefix>/share/vorsa for <prefix>/bin, wherever the tree was unpacked),
// then the data folder of the prefix the program was built for.
std::vector<std::filesystem::path> ShippedFolders();

// The first of ShippedFolders() that holds `name`; the program's folder when
// none does (so that a missing file is reported where it was expected).
std::filesystem::path FindShippedFolder(const std::filesystem::path& name);

// Files the program writes for itself (event log, crash reports, "ScanSave"):
// the user's data folder, created on demand and readable by the user alone.
// Never the program's folder: an installed program's folder belongs to the
// system, and one run as root would write into it.
std::filesystem::path OwnFilesFolder();

// The user's configuration folder ($XDG_CONFIG_HOME/vorsa or ~/.config/vorsa).
std::filesystem::path UserConfigFolder();

// The user's data folder ($XDG_DATA_HOME/vorsa or ~/.local/share/vorsa), for
// what the program remembers between runs; not created here.
std::filesystem::path UserDataFolder();

}  // namespace vorsa
