/*
 * Saves one found file into a per-user cache folder and hands it to xdg-open, refusing programs
 * and scripts by name before saving and by their first 512 bytes after it. A process-wide list,
 * guarded by a mutex, remembers each file put there with its size. Each new open first deletes the
 * earlier ones and refuses to go on while too many of them, or too many bytes, could not be
 * deleted. The save runs as a quick-open job behind the progress UI, and a SaveObserver picks up
 * the written file's name and size.
 */
#include "recovery/open_with.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/texts.h"
#include "recovery/save_guard.h"

extern char** environ;

namespace vorsa {
namespace fs = std::filesystem;
namespace {

// More held files than this, or more bytes, and the user must close some.
constexpr uint32_t kMaxHeldFiles = 10;
constexpr uint64_t kMaxHeldBytes = 0x20000000;
constexpr size_t kHeadBytes = 512;

// Extensions of what a desktop runs rather than shows.
constexpr std::string_view kProgramExtensions[] = {
    "exe", "com",  "bat", "cmd", "msi", "msp", "scr",  "pif", "cpl",     "vbs", "vbe", "js",  "jse", "wsf",
    "wsh", "ps1",  "psm1", "hta", "lnk", "reg", "inf",  "jar", "sh",     "bash", "zsh", "csh", "ksh", "fish",
    "py",  "pyc",  "pyw", "pl",  "pm",  "rb",  "php",  "lua", "tcl",    "run", "bin", "appimage", "desktop",
    "deb", "rpm",  "apk", "elf", "so",  "ko",  "out",  "command", "app", "url", "action", "workflow",
};

// The text after the last dot, with ASCII letters lowered: "Photo.JPG" gives "jpg" and "a.tar.gz"
// gives "gz". A name with no dot, or one ending in a dot, gives an empty string, which no listed
// extension matches.
std::string LowerExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

bool StartsWith(std::span<const uint8_t> head, std::initializer_list<uint8_t> magic) {
  return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

struct TempList {
  std::mutex lock;
  std::vector<std::pair<fs::path, uint64_t>> files;
};
// A function-local static, so the list is built on first use and shared by every call in the
// process.
TempList& Temps() {
  static TempList list;
  return list;
}

std::vector<uint8_t> ReadHead(const fs::path& path) {
  std::vector<uint8_t> head(kHeadBytes);
  // O_NOFOLLOW keeps a symlink at the path from being read through. Any open or read failure gives
  // an empty head, and then only the name decides.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

// Collects what the quick save wrote.
class WrittenPath final : public SaveObserver {
 public:
  // Only a Saved outcome is kept; if several arrive, the last one wins.
  void FileDone(const SavedFile& file) override {
    if (file.outcome == FileOutcome::Saved) {
      path = file.savedPath;
      size = file.written;
    }
  }
  fs::path path;
  uint64_t size = 0;
};

}  // namespace

fs::path TempOpenFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  // XDG_CACHE_HOME counts only when it is an absolute path; otherwise HOME/.cache is used, or
  // /tmp/.cache when HOME is unset or empty.
  const fs::path base = cache && cache[0] == '/' ? fs::path(cache) : fs::path(home && *home ? home : "/tmp") / ".cache";
  return base / "vorsa" / "VorsaTemp";
}

bool MayOpenWithDefaultProgram(std::string_view name, std::span<const uint8_t> head) {
  const std::string extension = LowerExtension(name);
  if (std::find(std::begin(kProgramExtensions), std::end(kProgramExtensions), extension) !=
      std::end(kProgramExtensions))
    return false;
  // An empty or too-short head fails every StartsWith, so without content only the extension list
  // can refuse.
  return !(StartsWith(head, {0x7F, 'E', 'L', 'F'}) || StartsWith(head, {'#', '!'}) || StartsWith(head, {'M', 'Z'}) ||
           StartsWith(head, {0xFE, 0xED, 0xFA, 0xCE}) || StartsWith(head, {0xFE, 0xED, 0xFA, 0xCF}) ||
           StartsWith(head, {0xCE, 0xFA, 0xED, 0xFE}) || StartsWith(head, {0xCF, 0xFA, 0xED, 0xFE}) ||
           StartsWith(head, {0xCA, 0xFE, 0xBA, 0xBE}));
}

bool LaunchDefaultProgram(const fs::path& path, std::string* error) {
  std::string program = "xdg-open";
  std::string argument = path.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp searches PATH and returns an error number rather than setting errno, hence
  // strerror on its result.
  const int failed = ::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ);
  if (failed != 0) {
    if (error) *error = "xdg-open cannot be started: " + std::string(std::strerror(failed));
    return false;
  }
  // The program runs on its own; only its exit is collected.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return true;
}

void AddTempFile(const fs::path& path, uint64_t size) {
  std::lock_guard hold(Temps().lock);
  Temps().files.emplace_back(path, size);
}

HeldTempFiles ReleaseTempFiles() {
  TempList& temps = Temps();
  std::lock_guard hold(temps.lock);
  HeldTempFiles held;
  std::erase_if(temps.files, [&](const std::pair<fs::path, uint64_t>& file) {
    std::error_code error;
    // symlink_status looks at the entry itself, not a link target. A file already gone is dropped
    // from the list, as is one removed now; one that remains stays listed and counts toward the
    // limits.
    if (!fs::exists(fs::symlink_status(file.first, error)) || fs::remove(file.first, error)) return true;
    ++held.count;
    held.bytes += file.second;
    return false;
  });
  return held;
}

bool OpenWithAssociatedProgram(ResultSet& results, NodeRef ref, SaveCommandUi& ui, const SaveContext& context,
                               const ProgramLauncher& launch) {
  const std::optional<NodeRef> target = results.CatalogueRefOf(ref);
  if (!target) return false;
  const uint32_t catalogue[] = {target->catalogue};
  if (!CheckScanEndRule(results, catalogue, context.scanRunning, TextKey{"Open"}, ui.user())) return false;
  const std::optional<NodeValue> node = results.ResolveNode(ref);
  if (!node || node->IsFolder()) return false;
  // Only the name is checked here, before anything is written; the written bytes are checked
  // further down.
  if (!MayOpenWithDefaultProgram(node->name, {})) {
    ui.user().ShowMessage(GetText("OpenProgramRefused"));
    return false;
  }
  const fs::path folder = TempOpenFolder();
  if (SavesOntoScannedDevice(folder, context.device)) {
    ui.user().ShowMessage(GetText("SaveDirInRecoverPart") + "\n" + folder.string());
    return false;
  }
  // Earlier opened files are deleted first, so only those that could not be deleted count against
  // the limits.
  const HeldTempFiles held = ReleaseTempFiles();
  if (held.count > kMaxHeldFiles || held.bytes > kMaxHeldBytes) {
    ui.user().ShowMessage(GetText("CloseTempFileToOpenNew"));
    return false;
  }

  SaveJob job;
  job.targetFolder = folder;
  job.node = ref;
  job.exists = ExistsPolicy::Overwrite;
  WrittenPath written;
  SaveEnvironment environment = context.environment;
  environment.observer = &written;
  SaveRun run(results, job, SaveCommand::QuickOpen, environment, ui.frontEnd());
  const JobFinished finished = RunBehindProgress(run, ui);
  if (finished.outcome != JobOutcome::Completed || written.path.empty()) {
    std::string text = GetText("OpenFileFailed");
    // Only the first recorded problem is shown with the message.
    if (!run.saver().summary().problems.empty()) text += "\n" + run.saver().summary().problems.front().second;
    ui.user().ShowMessage(text);
    return false;
  }
  const fs::path path = folder / written.path;
  // The file is listed before the content check, so a refused file is still deleted by the next
  // ReleaseTempFiles.
  AddTempFile(path, written.size);
  if (!MayOpenWithDefaultProgram(path.filename().string(), ReadHead(path))) {
    ui.user().ShowMessage(GetText("OpenProgramRefused"));
    return false;
  }
  std::string error;
  if (!launch(path, &error)) {
    ui.user().ShowMessage(GetText("OpenFileFailed") + "\n" + error);
    return false;
  }
  return true;
}

}  // namespace vorsa
