/*
 * Holds the clone's image and map files under exclusive, non-blocking flock locks. The image is
 * written in place with pwrite loops. The map is opened in a loop that retries while its name
 * points at a newer file, and it is read whole. Save replaces the map through an AtomicFile whose
 * locked descriptor takes over from the old one. A reserve file sized from the map's text keeps
 * room for that replacement on a full disk.
 */
#include "persist/clone_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/atomic_file.h"

namespace vorsa {
namespace {

// A map of a badly damaged disk holds a line per area; no real one comes
// near this.
constexpr uint64_t kLargestMap = 512ULL << 20;
// The least room kept for a save of the map: some thirty thousand areas.
constexpr uint64_t kLeastReserve = 1ULL << 20;

std::string Reason(int code) { return std::strerror(code); }

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Takes the lock; says who holds it when another process does.
bool Lock(int fd, const std::filesystem::path& path, std::string* error) {
  // flock locks belong to the open file, not the name, so a map renamed over this one is not
  // covered by this lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return Fail(error, path.string() + " is in use by another clone");
  return Fail(error, "cannot lock " + path.string() + ": " + Reason(errno));
}

bool ReadAll(int fd, const std::filesystem::path& path, std::string* text, std::string* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(error, path.string() + ": " + Reason(errno));
  if (!S_ISREG(st.st_mode)) return Fail(error, path.string() + " is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kLargestMap)
    return Fail(error, path.string() + " is larger than " + std::to_string(kLargestMap) + " bytes: not a map");
  text->assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text->size()) {
    const ssize_t n = ::pread(fd, text->data() + done, text->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, "cannot read " + path.string() + ": " + Reason(errno));
    // The file shrank while being read; the text is cut to what was read.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text->resize(done);
  return true;
}

bool SameFile(int fd, const std::filesystem::path& path) {
  struct stat a {}, b {};
  // False when the name is gone or now names another inode, as after a rename over it.
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

ImageFile::ImageFile(ImageFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::optional<ImageFile> ImageFile::Open(const std::filesystem::path& path, bool create, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0), 0644);
  if (fd < 0) {
    Fail(error, "cannot open " + path.string() + " for writing: " + Reason(errno));
    return std::nullopt;
  }
  // Wrapping the descriptor now lets the destructor close it on each failing return below.
  ImageFile image(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail(error, path.string() + " is not a regular file");
    return std::nullopt;
  }
  if (!Lock(fd, path, error)) return std::nullopt;
  return image;
}

bool ImageFile::Write(const uint8_t* bytes, size_t size, uint64_t offset, std::string* error) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // pwrite() of a regular file never returns 0 unless it cannot go on.
    if (n <= 0) return Fail(error, Reason(n < 0 ? errno : EIO));
    done += static_cast<size_t>(n);
  }
  return true;
}

// Equivalent to Resize(0).
bool ImageFile::Truncate(std::string* error) { return Resize(0, error); }

bool ImageFile::Resize(uint64_t bytes, std::string* error) {
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) == 0) return true;
  return Fail(error, Reason(errno));
}

bool ImageFile::Flush(std::string* error) {
  if (::fdatasync(fd_) == 0) return true;
  return Fail(error, Reason(errno));
}

uint64_t ImageFile::Size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

MapFile::~MapFile() {
  DropReserve();
  if (fd_ >= 0) ::close(fd_);
}

MapFile::MapFile(MapFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      existed_(other.existed_),
      saved_(other.saved_),
      reserved_(std::exchange(other.reserved_, 0)) {}

MapFile& MapFile::operator=(MapFile&& other) noexcept {
  if (this != &other) {
    DropReserve();
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    existed_ = other.existed_;
    saved_ = other.saved_;
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

std::filesystem::path MapFile::ReservePath() const { return path_.string() + ".reserve"; }

void MapFile::Reserve(uint64_t bytes) {
  if (bytes <= reserved_) return;
  // Only this clone, which holds the map's lock, touches the reserve.
  const int fd = ::open(ReservePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // posix_fallocate allocates real blocks, so the room stays held even when writes later fill the
  // disk. Any failure gives up the reserve entirely.
  const bool made = fd >= 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0;
  if (fd >= 0) ::close(fd);
  if (made) {
    reserved_ = bytes;
  } else {
    DropReserve();
  }
}

void MapFile::DropReserve() {
  // A default or moved-into map with no path has no reserve name to remove.
  if (path_.empty()) return;
  ::unlink(ReservePath().c_str());
  reserved_ = 0;
}

std::optional<MapFile> MapFile::Open(const std::filesystem::path& path, std::string* text, std::string* error) {
  MapFile map;
  map.path_ = path;
  // A map being saved is replaced between our open and our lock now and
  // then: the version we locked is then no longer the map, and we look again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The read-only open comes first; only a missing map is created. O_EXCL makes exactly one
    // clone the creator, and the loser retries.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // another clone made it just now
    }
    if (fd < 0) {
      Fail(error, "cannot open " + path.string() + ": " + Reason(errno));
      return std::nullopt;
    }
    if (map.fd_ >= 0) ::close(map.fd_);
    map.fd_ = fd;
    if (!Lock(fd, path, error)) return std::nullopt;
    // The file was replaced between the open and the lock. The descriptor is kept so the next pass
    // closes it before taking a new one.
    if (!SameFile(fd, path)) continue;
    if (!ReadAll(fd, path, text, error)) return std::nullopt;
    // An existing empty map counts as new, so Abandon may remove it.
    map.existed_ = !text->empty();
    // A 300 KiB map reserves 1 MiB; a 2 MiB map reserves 4 MiB.
    map.Reserve(std::max<uint64_t>(kLeastReserve, 2 * text->size()));
    return map;
  }
  Fail(error, path.string() + " keeps being replaced: is another clone writing it?");
  return std::nullopt;
}

bool MapFile::Save(const std::string& text, std::string* error) {
  auto commit = [&] {
    AtomicFile file(path_);
    file.Write(std::string_view(text));
    // The new file comes back already locked, so the lock never lapses while the name changes.
    const int fd = file.CommitLocked();
    if (fd < 0 && error) *error = file.error();
    return fd;
  };
  int fd = commit();
  // The disk filled up (most likely with the image): the reserve makes room.
  if (fd < 0 && reserved_ > 0) {
    DropReserve();
    fd = commit();
  }
  if (fd < 0) return false;
  // Closing the old descriptor releases the lock on a file that no longer holds the name.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  saved_ = true;
  // A reserve given up for this save stays gone; only one still held is resized to the new text.
  if (reserved_ > 0) Reserve(std::max<uint64_t>(kLeastReserve, 2 * text.size()));
  return true;
}

void MapFile::Abandon() {
  DropReserve();
  // The reserve goes in every case, but the map is removed only when this clone created it and
  // never saved it.
  if (existed_ || saved_ || fd_ < 0) return;
  // Still ours: the lock is held until the name is gone.
  if (SameFile(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace vorsa
