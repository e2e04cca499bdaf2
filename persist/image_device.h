// A disk image opened as a device: scanned, previewed and saved from exactly
// as a disk is.
#pragma once

#include <string>

#include "foundation/records.h"
#include "foundation/user_channel.h"

namespace vorsa {

// The image file at `path` as a device (kind Image, drive number 99, named
// by its file name, removable below 135 GiB). Any file of at least one
// sector is an image: a floppy or a small card is as worth recovering as a
// disk; bytes past the last whole sector are ignored. False, with the user
// told why, when it cannot be opened or is no file.
bool OpenImageDevice(const std::string& path, DiskInfo* device, UserChannel& user);

}  // namespace vorsa
