// The two files a clone writes, each held under an exclusive lock for the
// whole clone so that two clones never write the same image or map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "persist/rescue_map.h"

namespace vorsa {

// The image: the source's bytes at their own offsets, opened for writing.
class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens `path` for writing, creating it when `create` is set, and takes
  // its lock. Nothing with `error` set when it cannot be opened or another
  // clone holds it.
  static std::optional<ImageFile> Open(const std::filesystem::path& path, bool create, std::string* error);

  // Writes all `bytes` at `offset`; false with the reason when any could
  // not be written (a full disk ends here).
  bool Write(const uint8_t* bytes, size_t size, uint64_t offset, std::string* error);
  // Empties the file, for a fresh clone over an old file.
  bool Truncate(std::string* error);
  // Sets the file's length (bytes not written read as zeros).
  bool Resize(uint64_t bytes, std::string* error);
  // Waits until everything written is on the disk. The map may call an area
  // copied only after this succeeded for it.
  bool Flush(std::string* error);
  uint64_t Size() const;

 private:
  explicit ImageFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The map: read once at the start, then replaced whole (temporary file,
// flush, rename) each time it is saved. The lock is held across every
// replacement: each new version is locked before it takes the name.
//
// A clone that fills the disk must still save the map that says what it
// copied, and a new version needs room of its own: a reserve file beside the
// map ("MAP.reserve") holds that room, given up when a save finds the disk
// full, and removed when the map is let go.
class MapFile {
 public:
  MapFile() = default;
  ~MapFile();
  MapFile(MapFile&& other) noexcept;
  MapFile& operator=(MapFile&& other) noexcept;
  MapFile(const MapFile&) = delete;
  MapFile& operator=(const MapFile&) = delete;

  // Takes the lock of the map at `path` and reads it: an empty text when
  // there is no map yet (which is then made, empty, to hold the lock).
  // Nothing with `error` set when it cannot be read or another clone holds it.
  static std::optional<MapFile> Open(const std::filesystem::path& path, std::string* text, std::string* error);

  // Replaces the map with `text`; when the disk is full, after giving up
  // the reserve.
  bool Save(const std::string& text, std::string* error);
  // Removes the empty map Open() made, when the clone is refused before it
  // saved anything; a map that was there before stays.
  void Abandon();
  const std::filesystem::path& path() const { return path_; }
  // True when the map was there before this clone (and not empty).
  bool existed() const { return existed_; }

 private:
  std::filesystem::path ReservePath() const;
  // Makes the reserve at least `bytes` long; without one when that fails.
  void Reserve(uint64_t bytes);
  void DropReserve();

  std::filesystem::path path_;
  int fd_ = -1;
  bool existed_ = false;
  bool saved_ = false;
  uint64_t reserved_ = 0;  // bytes of the reserve file; 0 none
};

}  // namespace vorsa
