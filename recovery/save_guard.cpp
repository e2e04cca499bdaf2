#include "recovery/save_guard.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "device/disk_of.h"
#include "device/mount_table.h"
#include "foundation/texts.h"

namespace vorsa {
namespace fs = std::filesystem;
namespace {

// The folder a save into `folder` would be made in: a link that points
// nowhere yet leads to where the folder will be.
fs::path NearestExisting(fs::path folder) {
  std::error_code error;
  folder = fs::absolute(FollowDanglingLinks(folder), error);
  while (!folder.empty() && !fs::exists(folder, error) && folder != folder.parent_path()) folder = folder.parent_path();
  return folder;
}

std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether the file system holding `folder` is mounted from `image`: a loop
// device backed by it, or a FUSE mount of the file itself.
bool MountedFromImage(const fs::path& folder, const std::string& image, const SystemPaths& paths) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  const uint32_t major = ::major(st.st_dev);
  const uint32_t minor = ::minor(st.st_dev);
  for (const std::string& disk : DisksUnder(major, minor, paths)) {
    if (!disk.starts_with("loop")) continue;
    const std::string backing = ReadLine(paths.sysfsRoot / "block" / disk / "loop/backing_file");
    if (!backing.empty() && SameDevice(backing, image)) return true;
  }
  const std::vector<MountEntry> mounts = ReadMountTable(paths.mountInfo);
  const MountEntry* mount = FindMount(mounts, major, minor);
  return mount && !mount->source.empty() && SameDevice(mount->source, image);
}

}  // namespace

fs::path FollowDanglingLinks(const fs::path& path) {
  fs::path done;
  std::vector<fs::path> rest(path.begin(), path.end());
  std::reverse(rest.begin(), rest.end());
  for (int links = 0; !rest.empty();) {
    done /= rest.back();
    rest.pop_back();
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(done, error)) || fs::exists(done, error)) continue;
    if (++links > 40) break;
    const fs::path target = fs::read_symlink(done, error);
    if (error) break;
    // The link's own path goes on from where it points.
    const fs::path next = target.is_absolute() ? target : done.parent_path() / target;
    done.clear();
    std::vector<fs::path> parts(next.begin(), next.end());
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  }
  // Past too many links (a loop) the rest goes on as it stands.
  for (auto part = rest.rbegin(); part != rest.rend(); ++part) done /= *part;
  return done;
}

int TargetFolderError(const fs::path& folder, bool* exists) {
  const fs::path resolved = FollowDanglingLinks(folder);
  std::error_code error;
  *exists = fs::exists(resolved, error);
  // Links that still point nowhere lead round in a loop.
  struct stat st {};
  if (!*exists && ::stat(resolved.c_str(), &st) != 0 && errno == ELOOP) return ELOOP;
  const fs::path nearest = NearestExisting(folder);
  if (!fs::is_directory(nearest, error)) return ENOTDIR;
  if (::faccessat(AT_FDCWD, nearest.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

bool SavesOntoScannedDevice(const fs::path& folder, const DiskInfo& device, const SystemPaths& paths) {
  const fs::path existing = NearestExisting(folder);
  if (device.deviceKind == DeviceKind::Image) return MountedFromImage(existing, device.openPath, paths);
  return FolderIsOnDevice(existing, device, paths);
}

std::optional<uint64_t> FreeBytesAt(const fs::path& folder) {
  struct statvfs space {};
  if (::statvfs(NearestExisting(folder).c_str(), &space) != 0) return std::nullopt;
  return static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
}

std::optional<std::string> SaveFolderProblem(const fs::path& folder, const DiskInfo& device, uint64_t bytes,
                                             const SystemPaths& paths) {
  if (folder.empty()) return GetText("SelSaveDir");
  if (SavesOntoScannedDevice(folder, device, paths)) return GetText("SaveDirInRecoverPart");
  if (const std::optional<uint64_t> free = FreeBytesAt(folder); free && *free != 0 && *free < bytes / 100 * 103)
    return GetText("SavePartSmall");
  return std::nullopt;
}

}  // namespace vorsa
