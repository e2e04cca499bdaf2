// What tells the device a saved scan was made of from any other, after a
// re-plug or a reboot has given it another /dev name: a disk by its
// /dev/disk/by-id name, serial, model and size, an image by its path and
// size, both by a digest of their first sectors. A save keeps this as its
// identity text; resuming on a device whose identity differs is refused
// with what differs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/records.h"

namespace vorsa {

struct DeviceIdentity {
  bool image = false;
  std::string byId;     // a disk's /dev/disk/by-id name; empty when it has none
  std::string path;     // an image's absolute path
  std::string serial;   // empty when the disk reports none
  std::string model;    // "VENDOR MODEL"; empty when the disk reports none
  uint64_t sectors = 0;  // of the whole disk or image
  std::string firstSectors;  // digest of the first 64 sectors; empty when they cannot be read

  bool operator==(const DeviceIdentity&) const = default;
};

// The identity of the disk or image `device` is read through (a volume's is
// its disk's: a save holds sectors of the whole disk).
DeviceIdentity IdentifyDevice(const DiskInfo& device);

// The identity as a save keeps it: one "key=value" a line, at most 256
// UTF-16 units (a value longer than 48 characters is kept as its digest).
std::string IdentityText(const DeviceIdentity& identity);
std::optional<DeviceIdentity> ParseIdentityText(std::string_view text);

// Why `now` is not the device `saved` was made of, or nothing when it is. A
// field one side does not know (a serial, a digest of unreadable sectors) is
// not held against it.
std::optional<std::string> IdentityDifference(const DeviceIdentity& saved, const DeviceIdentity& now);

}  // namespace vorsa
