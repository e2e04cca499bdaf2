// Keeping a save off the device being recovered: every file written there
// could overwrite the deleted data the user wants back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "device/device_list.h"
#include "foundation/records.h"

namespace vorsa {

// True when writing into `folder` (or the nearest folder above it that
// exists) could change `device`: the folder lies on any partition of the
// scanned disk, or, for an image, on a file system mounted from that image
// file (through a loop device or FUSE). Writing beside an image is safe.
bool SavesOntoScannedDevice(const std::filesystem::path& folder, const DiskInfo& device,
                            const SystemPaths& paths = {});

// `path` with each symbolic link in it that points nowhere replaced by where
// it points, so that a folder named through such a link is made where the
// link leads, as the user who made the link meant (40 links at most, as
// the kernel follows).
std::filesystem::path FollowDanglingLinks(const std::filesystem::path& path);

// Whether files can be saved into `folder` (after FollowDanglingLinks), as
// an errno: 0 when they can; ENOTDIR when it, or the nearest entry above it
// that exists, is no folder; else what access(W_OK | X_OK) answers there
// (EROFS for a read-only file system, EACCES); ELOOP for links that lead
// round in a loop. `*exists` tells whether the
// folder is there already or would have to be made.
int TargetFolderError(const std::filesystem::path& folder, bool* exists);

// The bytes free to the user in `folder`, measured at the nearest folder
// above it that exists; nothing when they cannot be told.
std::optional<uint64_t> FreeBytesAt(const std::filesystem::path& folder);

// Why `folder` cannot take a save of `bytes` from `device`, or nothing when
// it can: no folder given ("SelSaveDir"), a folder on the device being
// recovered ("SaveDirInRecoverPart"), or too little free space for the
// files and 3 % more ("SavePartSmall"). A folder that does not exist yet is
// measured at the nearest folder above it that does.
std::optional<std::string> SaveFolderProblem(const std::filesystem::path& folder, const DiskInfo& device,
                                             uint64_t bytes, const SystemPaths& paths = {});

}  // namespace vorsa
