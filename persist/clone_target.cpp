#include "persist/clone_target.h"

#include <sys/statvfs.h>

#include <system_error>
#include <vector>

#include "device/device_list.h"
#include "device/disk_of.h"
#include "foundation/atomic_file.h"
#include "foundation/paths.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"
#include "foundation/utf16.h"
#include "foundation/whole_file.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// The spaces the image starts with: proof that the file can be written.
constexpr uint8_t kWriteTest[] = {0x20, 0x20, 0x20, 0x20};
// A remembered path longer than this is not one ChooseCloneTarget wrote.
constexpr uint64_t kLongestClonePathFile = 8192;

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Whether `file` names the source: its device node, or the image file it is.
bool IsSource(const fs::path& file, const DiskInfo& source) {
  return SameDevice(file.string(), source.openPath) ||
         (!source.volumePath.empty() && SameDevice(file.string(), source.volumePath));
}

bool SameFileName(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return SameDevice(a.string(), b.string()) || fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

std::optional<uint64_t> FreeBytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// The first area of `map` whose edges do not fall on sector boundaries.
std::optional<MapArea> MisalignedArea(const RescueMap& map) {
  for (const MapArea& area : map.Areas())
    if (area.pos % kSectorSize != 0 || area.size % kSectorSize != 0) return area;
  return std::nullopt;
}

// The map as read from its file, checked against the source; nothing (the
// user told why) when it cannot be used.
std::optional<RescueMap> LoadMap(const std::string& text, const fs::path& path, uint64_t sourceBytes,
                                 UserChannel& user) {
  Parsed<RescueMap> parsed = ParseRescueMap(text);
  auto refuse = [&](const std::string& reason) {
    user.ShowMessage(FormatText(GetText("CloneMapUnusable"), {std::string_view(path.string()), std::string_view(reason)}));
    return std::nullopt;
  };
  if (!parsed) return refuse(parsed.damage().Describe());
  RescueMap map = std::move(parsed).value();
  if (auto area = MisalignedArea(map))
    return refuse("the area at byte " + std::to_string(area->pos) + " is not made of whole 512-byte sectors");
  if (map.extent() > sourceBytes) {
    user.ShowMessage(FormatText(GetText("CloneMapOtherDevice"),
                                {std::string_view(path.string()), map.extent(), sourceBytes}));
    return std::nullopt;
  }
  map.Extend(sourceBytes);
  return map;
}

void RememberClonePath(const fs::path& image) {
  // Only shown to the user as a hint: a failure here stops no clone.
  std::error_code error;
  const fs::path folder = UserDataFolder();
  if (!fs::exists(folder, error)) {
    fs::create_directories(folder, error);
    fs::permissions(folder, fs::perms::owner_all, error);
  }
  std::vector<uint8_t> bytes;
  AppendUtf16Le(bytes, fs::absolute(image, error).string());
  WriteFileAtomically(ClonePathFile(), bytes, nullptr);
}

}  // namespace

fs::path DefaultMapPath(const fs::path& image) { return fs::path(image.string() + ".map"); }

fs::path ClonePathFile() { return UserDataFolder() / "ClonePath.txt"; }

bool ReadClonePath(std::string* path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(ClonePathFile(), kLongestClonePathFile, &bytes, nullptr)) return false;
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  std::string text = Utf16LeToUtf8(bytes);
  if (text.empty() || text[0] != '/') return false;
  *path = std::move(text);
  return true;
}

std::optional<CloneTarget> ChooseCloneTarget(const CloneRequest& request, UserChannel& user, bool* imageWithoutMap) {
  if (imageWithoutMap) *imageWithoutMap = false;
  const DiskInfo& source = request.source;
  const SectorRange whole = SectorRange::Clamped(0, source.sectorCount);
  const SectorRange range = request.range ? request.range->Clip(whole) : whole;
  if (source.diskSectorCount == 0 || range.empty()) {
    user.ShowMessage(GetText("DevSizeZero"));
    return std::nullopt;
  }
  const uint64_t sourceBytes = whole.byteCount();
  const fs::path image = request.image;
  const fs::path mapPath = request.map.empty() ? DefaultMapPath(image) : request.map;
  auto refuse = [&](const std::string& message) {
    user.ShowMessage(message);
    return std::nullopt;
  };

  if (image.empty() || !image.has_filename() || !IsFolder(FolderOf(image)) || !mapPath.has_filename() ||
      !IsFolder(FolderOf(mapPath)))
    return refuse(GetText("ClonePathInvalid"));
  for (const fs::path& file : {image, mapPath})
    if (IsSource(file, source)) return refuse(FormatText(GetText("CloneSourceItself"), {std::string_view(file.string())}));
  if (SameFileName(image, mapPath)) return refuse(GetText("CloneMapIsImage"));
  // An image written onto the failing disk could overwrite the very sectors
  // still to be rescued, and the writes would wear it further.
  for (const fs::path& file : {image, mapPath})
    if (FolderIsOnDevice(FolderOf(file), source))
      return refuse(FormatText(GetText("CloneTargetOnSource"), {std::string_view(FolderOf(file).string())}));

  // The map decides whether this clone is new or goes on from an earlier one.
  std::string text, error;
  auto mapFile = MapFile::Open(mapPath, &text, &error);
  if (!mapFile) return refuse(GetText("CloneCreateFailed") + "\n" + error);
  RescueMap map(sourceBytes);
  if (mapFile->existed()) {
    auto loaded = LoadMap(text, mapPath, sourceBytes, user);
    if (!loaded) return std::nullopt;
    map = std::move(*loaded);
  }
  const bool resumed = mapFile->existed();
  std::error_code exists;
  const bool imageThere = fs::exists(image, exists);
  const uint64_t copied = map.Summarize(0, map.extent()).finished;
  if (resumed && copied > 0 && !imageThere)
    return refuse(FormatText(GetText("CloneImageMissing"), {std::string_view(mapPath.string()),
                                                            std::string_view(SizeText(copied)),
                                                            std::string_view(image.string())}));
  if (!resumed && imageThere && !request.overwriteImage) {
    mapFile->Abandon();
    if (imageWithoutMap) *imageWithoutMap = true;
    return std::nullopt;
  }

  auto imageFile = ImageFile::Open(image, true, &error);
  // A new image starts empty: the test bytes go again, or they would stand
  // in for a first sector that cannot be read.
  const bool written =
      imageFile && (resumed || (imageFile->Truncate(&error) &&
                                imageFile->Write(kWriteTest, sizeof kWriteTest, 0, &error) &&
                                imageFile->Truncate(&error)));
  if (!written) {
    mapFile->Abandon();
    return refuse(GetText("CloneCreateFailed") + "\n" + error);
  }
  if (imageFile->Size() > sourceBytes) {
    mapFile->Abandon();
    return refuse(FormatText(GetText("CloneImageOtherDevice"), {std::string_view(image.string()), sourceBytes}));
  }

  const std::optional<uint64_t> free = FreeBytes(FolderOf(image));
  if (!free) {
    mapFile->Abandon();
    return refuse(GetText("ClonePathInvalid"));
  }
  const uint64_t toCopy =
      range.byteCount() - map.Summarize(range.firstByte(), range.end() * kSectorSize).finished;
  const uint64_t needed = toCopy + kCloneSpaceMargin;
  if (*free < needed) {
    mapFile->Abandon();
    return refuse(GetText("CloneNoRoom") + "\n" +
                  FormatText(GetText("CloneRoomNeeded"), {std::string_view(SizeText(needed))}));
  }

  RememberClonePath(image);
  CloneTarget target;
  target.source = source;
  target.range = range;
  target.imagePath = image;
  target.mapPath = mapPath;
  target.image = std::move(*imageFile);
  target.mapFile = std::move(*mapFile);
  target.map = std::move(map);
  target.resumed = resumed;
  return target;
}

}  // namespace vorsa
