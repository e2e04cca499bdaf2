// Where a clone writes its image and its map, and the checks that a target
// must pass before anything is read: the command line and the desktop
// program's save dialog both end here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/records.h"
#include "foundation/user_channel.h"
#include "persist/clone_files.h"
#include "persist/rescue_map.h"

namespace vorsa {

// Room kept free beyond the bytes still to copy, for the map and what the
// file system needs to hold the image.
constexpr uint64_t kCloneSpaceMargin = 16ULL << 20;

struct CloneRequest {
  DiskInfo source;  // as the device picker lists it: a volume is read through its disk
  // Sectors to copy, counted from the source's first sector; none: all of it.
  // Cut to the source.
  std::optional<SectorRange> range;
  std::filesystem::path image;
  std::filesystem::path map;  // empty: DefaultMapPath(image)
  // An image that is there without its map is overwritten: the answer to
  // the question the desktop program asks before the clone starts.
  bool overwriteImage = false;
};

// A target that passed the checks, held for the clone: both files open and
// locked, and the map as read.
struct CloneTarget {
  DiskInfo source;
  SectorRange range;  // as in the request, cut to the source
  std::filesystem::path imagePath;
  std::filesystem::path mapPath;
  ImageFile image;
  MapFile mapFile;
  RescueMap map;
  bool resumed = false;  // the map was there: the clone goes on from it
};

// "IMAGE.map": where a clone keeps its map when none is named.
std::filesystem::path DefaultMapPath(const std::filesystem::path& image);

// Checks the target a user chose for a clone of the request's source and
// takes it: refuses (telling the user why through `user`) a path whose
// folder does not exist, the source itself, a folder on the device being
// cloned or any of its partitions, a map that is damaged or belongs to
// another device, and a file system without room for what is still to copy.
// A map already there makes the clone go on from it; an image without its
// map is overwritten only with `overwriteImage` (else refused, with
// `imageWithoutMap` set and nothing shown). On success the image's path is
// remembered for ReadClonePath.
std::optional<CloneTarget> ChooseCloneTarget(const CloneRequest& request, UserChannel& user,
                                             bool* imageWithoutMap = nullptr);

// The image path of the last clone, as ChooseCloneTarget remembered it (in
// "ClonePath.txt" of the user's data folder); false when there is none.
bool ReadClonePath(std::string* path);

// The file ReadClonePath reads.
std::filesystem::path ClonePathFile();

}  // namespace vorsa
