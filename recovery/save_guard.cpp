#include "recovery/save_guard.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "device/disk_of.h"
#include "device/mount_table.h"
#include "foundation/texts.h"

namespace vorsa {
namespace fs = std::filesystem;
namespace {

fs::path NearestExisting(fs::path folder) {
  std::error_code error;
  folder = fs::absolute(folder, error);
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
