/*
 * Builds a device's identity from Linux sysfs, the udev database and /dev/disk/by-id for a block
 * device, or from its canonical path for an image file, plus a SHA-256 digest of the first sectors
 * read through the sector reader. IdentityText writes it as key=value lines after Normalized has
 * replaced overlong values with digests, and ParseIdentityText reads those lines back.
 * IdentityDifference normalizes both sides the same way before comparing. A digest read back from
 * a save is itself 48 units long, so it is kept as it is and equals the digest of a freshly
 * identified long value.
 */
#include "persist/device_identity.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/utf16.h"

namespace fs = std::filesystem;

namespace vorsa {
namespace {

// Fewer are hashed when the whole disk is smaller than this (see FirstSectorsDigest).
constexpr uint32_t kDigestSectors = 64;
// A longer value becomes "sha256:" plus 41 hex digits: 7 + 41 = 48 units, exactly this limit.
constexpr size_t kLongestValue = 48;  // UTF-16 units
// Of a SHA-256, in hexadecimal: enough to tell devices apart.
constexpr size_t kDigestHexDigits = 32;

// Two lowercase digits per byte, high nibble first, then cut to `digits`; for example {0xAB, 0x01}
// with digits 3 gives "ab0".
std::string Hex(std::span<const uint8_t> bytes, size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  text.resize(std::min(digits, text.size()));
  return text;
}

std::string Sha256Hex(std::span<const uint8_t> bytes, size_t digits) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  // A failed digest yields an empty string, which IdentityDifference counts as unknown when it is
  // the first-sectors digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  return Hex(std::span(digest.data(), length), digits);
}

// Strips space, tab, CR and LF from both ends: the tail is popped first, then the head is skipped
// by copying.
std::string Trimmed(std::string text) {
  const auto space = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  while (!text.empty() && space(static_cast<unsigned char>(text.back()))) text.pop_back();
  const auto first = std::find_if_not(text.begin(), text.end(), [&](char c) { return space(static_cast<unsigned char>(c)); });
  return std::string(first, text.end());
}

// Only the first line counts; a missing or unreadable file gives an empty string.
std::string ReadAttribute(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return Trimmed(text);
}

// The sysfs folder of the block device `node` (/dev/sdb), none for a file.
std::optional<fs::path> SysfsOf(const std::string& node) {
  struct stat status {};
  // A failed stat or a node that is not a block device gives none, which IdentifyDevice takes as
  // an image file.
  if (::stat(node.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) return std::nullopt;
  // The folder is named by major:minor, for example "8:16".
  return fs::path("/sys/dev/block") /
         (std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)));
}

// A name under /dev/disk/by-id of `node`: the first in order, those made
// from the bus's own serial before the world-wide names.
std::string ByIdName(const std::string& node) {
  std::error_code error;
  const fs::path target = fs::canonical(node, error);
  if (error) return {};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/dev/disk/by-id", error)) {
    std::error_code resolved;
    // An entry whose link cannot be resolved is skipped rather than matched.
    if (fs::canonical(entry.path(), resolved) == target && !resolved) names.push_back(entry.path().filename().string());
  }
  const auto generic = [](const std::string& name) { return name.starts_with("wwn-") || name.starts_with("nvme-eui."); };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    // Names that are not wwn- or nvme-eui. names sort first, and each group is alphabetical, so
    // the choice does not depend on directory order.
    return generic(a) != generic(b) ? !generic(a) : a < b;
  });
  return names.empty() ? std::string() : names.front();
}

// The serial the disk reports: sysfs has it for NVMe and some SCSI disks,
// udev's database for the rest.
std::string SerialOf(const fs::path& sysfs) {
  if (std::string serial = ReadAttribute(sysfs / "device" / "serial"); !serial.empty()) return serial;
  // The udev record is named "b" followed by the same major:minor as the sysfs folder.
  std::ifstream udev(fs::path("/run/udev/data") / ("b" + sysfs.filename().string()));
  for (std::string line; std::getline(udev, line);)
    if (line.starts_with("E:ID_SERIAL_SHORT=")) return Trimmed(line.substr(18));
  return {};
}

std::string ModelOf(const fs::path& sysfs) {
  std::string model = ReadAttribute(sysfs / "device" / "model");
  if (model.empty()) model = ReadAttribute(sysfs / "device" / "name");  // MMC and SD cards
  if (model.empty()) return {};
  std::string vendor = ReadAttribute(sysfs / "device" / "vendor");
  // A vendor written as "0x..." is dropped, leaving the model alone.
  if (vendor.starts_with("0x")) vendor.clear();
  return vendor.empty() ? model : vendor + " " + model;
}

std::string FirstSectorsDigest(const DiskInfo& device) {
  // The disk is read from sector 0 even when `device` is a volume, because a save holds sectors of
  // the whole disk.
  DiskInfo whole = device;
  whole.firstSector = 0;
  whole.sectorCount = device.diskSectorCount;
  const std::optional<DeviceHandle> handle = OpenDevice(whole);
  if (!handle) return {};
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kDigestSectors, device.diskSectorCount));
  std::vector<uint8_t> bytes(size_t{count} * kSectorSize);
  const ReadResult read = ReadSectors(*handle, bytes.data(), 0, count);
  // A partial read gives an empty digest, which IdentityDifference does not hold against the
  // device.
  if (!read.whole) return {};
  return Sha256Hex(bytes, kDigestHexDigits);
}

size_t Utf16Units(std::string_view text) {
  std::vector<uint8_t> units;
  AppendUtf16Le(units, text);
  return units.size() / 2;
}

// A value as the identity text keeps it: itself, or its digest when long.
std::string Kept(std::string_view value) {
  // Units are counted in UTF-16 to match the limit in the header; the digest below, however, is
  // taken over the UTF-8 bytes.
  if (Utf16Units(value) <= kLongestValue) return std::string(value);
  const std::string prefix = "sha256:";
  return prefix + Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()),
                            kLongestValue - prefix.size());
}

DeviceIdentity Normalized(const DeviceIdentity& identity) {
  DeviceIdentity kept = identity;
  kept.byId = Kept(identity.byId);
  kept.path = Kept(identity.path);
  kept.serial = Kept(identity.serial);
  kept.model = Kept(identity.model);
  return kept;
}

// Each value on one line: a line break in a model name cannot split it.
std::string OneLine(std::string_view value) {
  std::string line(value);
  // A line break inside a value would otherwise start a new key=value line when the text is
  // parsed.
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace

DeviceIdentity IdentifyDevice(const DiskInfo& device) {
  DeviceIdentity identity;
  identity.sectors = device.diskSectorCount;
  identity.firstSectors = FirstSectorsDigest(device);
  if (const std::optional<fs::path> sysfs = SysfsOf(device.openPath)) {
    identity.byId = ByIdName(device.openPath);
    identity.serial = SerialOf(*sysfs);
    identity.model = ModelOf(*sysfs);
  } else {
    identity.image = true;
    std::error_code error;
    const fs::path absolute = fs::weakly_canonical(device.openPath, error);
    identity.path = error ? device.openPath : absolute.string();
  }
  return identity;
}

std::string IdentityText(const DeviceIdentity& identity) {
  const DeviceIdentity kept = Normalized(identity);
  std::string text = std::string("kind=") + (kept.image ? "image" : "disk") + "\n";
  if (kept.image) text += "path=" + OneLine(kept.path) + "\n";
  else text += "id=" + OneLine(kept.byId) + "\nserial=" + OneLine(kept.serial) + "\nmodel=" + OneLine(kept.model) + "\n";
  // The digest line ends the text and has no trailing newline.
  text += "sectors=" + std::to_string(kept.sectors) + "\nfirst=" + kept.firstSectors;
  return text;
}

std::optional<DeviceIdentity> ParseIdentityText(std::string_view text) {
  DeviceIdentity identity;
  bool kind = false;
  bool sectors = false;
  while (!text.empty()) {
    // When no newline remains, find returns npos and the minimum makes the rest of the text the
    // last line.
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t equals = line.find('=');
    // Any line without '=' rejects the whole text, including an empty line between two newlines.
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "kind") {
      if (value != "image" && value != "disk") return std::nullopt;
      identity.image = value == "image";
      kind = true;
    } else if (key == "sectors") {
      // Signs, spaces and trailing characters are rejected because the parse must consume the
      // whole value.
      const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), identity.sectors);
      if (error != std::errc() || last != value.data() + value.size()) return std::nullopt;
      sectors = true;
    } else if (key == "path") {
      identity.path = value;
    } else if (key == "id") {
      identity.byId = value;
    } else if (key == "serial") {
      identity.serial = value;
    } else if (key == "model") {
      identity.model = value;
    } else if (key == "first") {
      identity.firstSectors = value;
    }
  }
  // Only kind and sectors are required; other keys may be missing and stay empty, and unknown keys
  // are ignored.
  if (!kind || !sectors) return std::nullopt;
  return identity;
}

std::optional<std::string> IdentityDifference(const DeviceIdentity& savedAs, const DeviceIdentity& device) {
  const DeviceIdentity saved = Normalized(savedAs);
  const DeviceIdentity now = Normalized(device);
  // A field is compared only when both sides have it, so a serial the disk no longer reports does
  // not count as a difference.
  auto known = [](const std::string& a, const std::string& b) { return !a.empty() && !b.empty(); };
  // The checks run in a fixed order (kind, image path, by-id, serial, model, size, digest), and
  // only the first mismatch is reported.
  if (saved.image != now.image)
    return std::string("the save was made of ") + (saved.image ? "an image file" : "a disk") + ", not of " +
           (now.image ? "an image file" : "a disk");
  // Image paths are compared even when one is empty: a save of an image must name the same file.
  if (saved.image && saved.path != now.path)
    return "the save was made of the image " + saved.path + ", not of " + now.path;
  if (known(saved.byId, now.byId) && saved.byId != now.byId)
    return "the save was made of the disk " + saved.byId + ", not of " + now.byId;
  if (known(saved.serial, now.serial) && saved.serial != now.serial)
    return "the save was made of the disk with serial " + saved.serial + ", not " + now.serial;
  if (known(saved.model, now.model) && saved.model != now.model)
    return "the save was made of a " + saved.model + ", not of a " + now.model;
  if (saved.sectors != now.sectors)
    return "the save was made of a device of " + std::to_string(saved.sectors) + " sectors; this one has " +
           std::to_string(now.sectors);
  if (known(saved.firstSectors, now.firstSectors) && saved.firstSectors != now.firstSectors)
    return "the first sectors of the device are not those the save was made of";
  return std::nullopt;
}

}  // namespace vorsa
