/*
 * Works out the folders the program reads and writes: the executable's folder from the
 * /proc/self/exe link, the ordered folders searched for shipped files, and the per-user data and
 * configuration folders taken from the XDG variables or the home folder. FindShippedFolder walks
 * ShippedFolders in order, and OwnFilesFolder builds on UserDataFolder and creates it.
 */
#include "foundation/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vorsa {
namespace {

// Tries HOME when it is set and not empty, then the password entry of the real user id, and /tmp
// when neither gives a folder.
std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/tmp";
}

// $variable when it holds an absolute path, else ~/fallback.
std::filesystem::path XdgFolder(const char* variable, const char* fallback) {
  // A relative or empty value falls through to the home folder. With XDG_DATA_HOME unset, for
  // example, the result is ~/.local/share/vorsa.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value) / "vorsa";
  return HomeFolder() / fallback / "vorsa";
}

}  // namespace

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the current folder is used instead. If that fails too,
  // current_path returns an empty path.
  return error ? std::filesystem::current_path(error) : exe.parent_path();
}

std::vector<std::filesystem::path> ShippedFolders() {
  const std::filesystem::path program = ProgramFolder();
  return {program, (program / VORSA_DATA_DIR_FROM_BIN).lexically_normal(), VORSA_DATA_DIR};
}

std::filesystem::path FindShippedFolder(const std::filesystem::path& name) {
  std::error_code error;
  for (const std::filesystem::path& folder : ShippedFolders())
    if (std::filesystem::is_regular_file(folder / name, error)) return folder;
  return ProgramFolder();
}

std::filesystem::path UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path OwnFilesFolder() {
  const std::filesystem::path data = UserDataFolder();
  std::error_code error;
  // Only the parents are made here, so the last level gets its mode from mkdir alone, still
  // narrowed by the umask. Errors from both calls are ignored, and an existing folder keeps its
  // mode.
  std::filesystem::create_directories(data.parent_path(), error);
  // mkdir's mode, not a later chmod: the folder is never open to others.
  ::mkdir(data.c_str(), 0700);
  return data;
}

std::filesystem::path UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

}  // namespace vorsa
