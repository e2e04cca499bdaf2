/*
 * Keeps the program's stored values in an INI file with one section per edition key. Writers take
 * an exclusive lock on a sibling ".lock" file, load the whole file, change one value and replace
 * the file atomically, so processes writing at once do not lose each other's changes. Readers load
 * the file without taking the lock.
 */
#include "appkit/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "foundation/atomic_file.h"
#include "foundation/config.h"
#include "foundation/events.h"
#include "foundation/ini_file.h"
#include "foundation/paths.h"

namespace vorsa {
namespace {

// Serialises read-modify-write between processes of the same user.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    fd_ = ::open((path.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // The lock is taken only when the lock file opened, and it lasts until the destructor closes
    // the descriptor.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Replaces the file whole, so that a crash or a full disk mid-write never
// leaves the stored values torn.
bool Store(const std::filesystem::path& path, const IniFile& ini) {
  std::string error;
  if (WriteFileAtomically(path, ini.Text(), &error)) return true;
  DebugOutput("registry: " + error);
  return false;
}

}  // namespace

std::filesystem::path RegistryFile() { return UserConfigFolder() / "registry.ini"; }

std::string RegistryKey() { return "SOFTWARE\\" + GetSoftCfg("Company") + "\\" + GetSoftCfg("LocalName"); }

std::optional<std::string> ReadRegistryValue(const std::string& name) {
  IniFile ini;
  if (!ini.Load(RegistryFile())) return std::nullopt;
  return ini.Get(RegistryKey(), name);
}

bool WriteRegistryValue(const std::string& name, const std::string& value) {
  const std::filesystem::path path = RegistryFile();
  FileLock hold(path);
  IniFile ini;
  // A file that does not load yet leaves the INI empty, so the first write creates it.
  ini.Load(path);
  ini.Set(RegistryKey(), name, value);
  return Store(path, ini);
}

unsigned CountRun() {
  const std::filesystem::path path = RegistryFile();
  FileLock hold(path);
  IniFile ini;
  ini.Load(path);
  const std::string old = ini.Get(RegistryKey(), "RunNum").value_or("");
  char next = '1';
  // Counts by character code: "9" becomes ":" (count 10), and a value below '0' or from '~' on
  // gives '~' (count 78).
  if (!old.empty()) next = old[0] >= '~' || old[0] < '0' ? '~' : static_cast<char>(old[0] + 1);
  ini.Set(RegistryKey(), "RunNum", std::string(1, next));
  Store(path, ini);
  return static_cast<unsigned>(next - '0');
}

}  // namespace vorsa
