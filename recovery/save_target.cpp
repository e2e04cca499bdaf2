/*
 * Writes recovered files into a target folder through open folder descriptors. OpenTarget opens
 * the root, CreateFolder goes down one name at a time with openat, and CreateFile or
 * CreateReplacement hand out an OutputFile bound to its folder's descriptor. An OutputFile keeps
 * its data only after a successful Close; Discard or its destructor removes it. A replacement is
 * written under a random temporary name and renamed over the final name at Close. WrittenFiles
 * records each file written so that Look can tell this save's files from files already there.
 */
#include "recovery/save_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "recovery/save_guard.h"
#include "recovery/save_names.h"

namespace vorsa {
namespace {

// Numbered names are tried up to this many times before a folder counts as
// failed: a target holding ten thousand entries of one name is not worth more.
constexpr unsigned kMaxNumberedNames = 10000;

// Files are never made executable: a recovered file must not run by a
// double click.
mode_t FileMode(bool privateFiles) { return privateFiles ? 0600 : 0644; }
mode_t FolderMode(bool privateFiles) { return privateFiles ? 0700 : 0755; }

// With O_NOFOLLOW a symbolic link at `name` makes the open fail (ELOOP or ENOTDIR) instead of
// leading elsewhere; CreateFolder numbers the folder on exactly these two errors.
int OpenFolderAt(int folderFd, const char* name) {
  return ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// 100000 to 999999 gives a six-digit number. Each thread seeds its own generator once. A name that
// is already taken is caught by CreateReplacement's O_EXCL retry.
std::string TempName() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return ".vorsa-" + std::to_string(std::uniform_int_distribution<uint32_t>(100000, 999999)(generator)) + ".part";
}

}  // namespace

namespace {

// Only ASCII A to Z are lowered, over the whole path, folder part included: "Out/REPORT.txt"
// becomes "out/report.txt", while the bytes of "Ä" stay as they are.
std::string Folded(const std::filesystem::path& path) {
  std::string text = path.string();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace

// Needs the file still open. When fstat fails, only the folded path is recorded.
void WrittenFiles::Add(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) files_.emplace(st.st_dev, st.st_ino);
  paths_.insert(Folded(path));
}

// A match on either the device and inode or the folded path is enough.
bool WrittenFiles::Contains(const struct stat& entry, const std::filesystem::path& path) const {
  return files_.count({entry.st_dev, entry.st_ino}) != 0 || paths_.count(Folded(path)) != 0;
}

bool IsTargetFailure(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO || error == ENOTCONN ||
         error == ESTALE;
}

bool IsNameRefused(int error) { return error == EINVAL || error == EILSEQ || error == ENAMETOOLONG || error == ENOENT; }

// Setting the other's fd_ to -1 makes its destructor's Discard return at once, so the file now
// owned here is not unlinked.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : folderFd_(other.folderFd_), fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)),
      tempName_(std::move(other.tempName_)), error_(other.error_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // An open file held here is closed and removed before it is overwritten.
    Discard();
    folderFd_ = other.folderFd_;
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    tempName_ = std::move(other.tempName_);
    error_ = other.error_;
  }
  return *this;
}

OutputFile::~OutputFile() { Discard(); }

// A partial write moves the span on and writes the rest: 8 MiB asked, 3 MiB taken, then 5 MiB.
// EINTR is retried; a write that returns 0 is taken as ENOSPC.
bool OutputFile::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      error_ = done < 0 ? errno : ENOSPC;  // a write that takes nothing means a full target
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(done));
  }
  return true;
}

bool OutputFile::Truncate() {
  // ftruncate leaves the offset where it was; without the lseek back to 0 the next Write would
  // leave a run of zeros before the new data.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool OutputFile::SetTimes(time_t modified) {
  // Access and modification times both get `modified`, with zero nanoseconds. This needs the
  // descriptor, so it must come before Close.
  const struct timespec times[2] = {{modified, 0}, {modified, 0}};
  return ::futimens(fd_, times) == 0;
}

bool OutputFile::Close() {
  // fd_ is -1 before the close is tried, so a later Discard or the destructor does nothing,
  // whatever the close returns.
  const int fd = std::exchange(fd_, -1);
  // A failed close can mean the data never reached the disk (NFS, a full
  // FUSE target): the file does not count as written.
  if (::close(fd) != 0) {
    error_ = errno;
    if (!tempName_.empty()) ::unlinkat(folderFd_, tempName_.c_str(), 0);
    return false;
  }
  if (!tempName_.empty()) {
    // The rename puts the new file over the existing one in one step. The old file is untouched
    // until then.
    if (::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0) {
      error_ = errno;
      ::unlinkat(folderFd_, tempName_.c_str(), 0);
      return false;
    }
    // Cleared so that replacing() is false once the file is in place.
    tempName_.clear();
  }
  return true;
}

void OutputFile::Discard() {
  // After Close or a move fd_ is -1, and nothing is removed. Otherwise the temporary file is
  // unlinked, or for a new file the file itself.
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  ::unlinkat(folderFd_, tempName_.empty() ? name_.c_str() : tempName_.c_str(), 0);
}

// The descriptor is not owned by the OutputFile; Close and Discard use it, so the SaveFolder must
// still be open.
std::optional<SaveFolder> SaveFolder::OpenTarget(const std::filesystem::path& path, int* error, bool privateFiles) {
  // Made where a link that points nowhere yet leads; the error of making
  // it is the one to tell, not the open's ENOENT that follows.
  std::error_code made;
  // Errors go into `made` and are not thrown. chmod applies to the target alone, not to parents it
  // made. When making the target failed, say with EACCES on a parent, and the open then finds
  // nothing (ENOENT), EACCES is reported.
  std::filesystem::create_directories(FollowDanglingLinks(path), made);
  if (privateFiles) ::chmod(path.c_str(), FolderMode(true));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = made && errno == ENOENT ? made.value() : errno;
    return std::nullopt;
  }
  return SaveFolder(fd, path, privateFiles);
}

// With fd -1, every fstatat relative to it fails (EBADF), so Look reports None for any name in a
// planned folder.
SaveFolder SaveFolder::Planned(const std::filesystem::path& path) { return SaveFolder(-1, path, false); }

SaveFolder::SaveFolder(SaveFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), private_(other.private_) {}

SaveFolder& SaveFolder::operator=(SaveFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    private_ = other.private_;
  }
  return *this;
}

SaveFolder::~SaveFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// fstatat with AT_SYMLINK_NOFOLLOW sees a link to a file as Other, so it is never replaced. Any
// failure, not only ENOENT, reads as None.
EntryKind SaveFolder::Look(const std::string& name, const WrittenFiles& written) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::None;
  if (!S_ISREG(st.st_mode)) return EntryKind::Other;
  return written.Contains(st, path_ / name) ? EntryKind::WrittenHere : EntryKind::File;
}

// A symbolic link to a folder gives false, since OpenFolderAt does not follow it.
bool SaveFolder::HasFolder(const std::string& name) const {
  const int fd = OpenFolderAt(fd_, name.c_str());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<SaveFolder> SaveFolder::OpenFolder(const std::string& name, int* error) const {
  // EEXIST is accepted even when the entry is a file or a link; the open below then fails with
  // ENOTDIR or ELOOP.
  if (::mkdirat(fd_, name.c_str(), FolderMode(private_)) != 0 && errno != EEXIST) {
    *error = errno;
    return std::nullopt;
  }
  const int fd = OpenFolderAt(fd_, name.c_str());
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  return SaveFolder(fd, path_ / name, private_);
}

// Example: "photos" is a regular file, so the open gives ENOTDIR, and "photos (2)" is made and
// returned. A refused name gets the Forbidden form, then the AsciiOnly form, each once. On failure
// the last error is returned.
std::optional<SaveFolder> SaveFolder::CreateFolder(const std::string& name, int* error) const {
  int failure = 0;
  if (auto folder = OpenFolder(name, &failure)) return folder;
  if (IsNameRefused(failure)) {
    for (const SafeNameStep step : {SafeNameStep::Forbidden, SafeNameStep::AsciiOnly})
      if (auto folder = OpenFolder(MakeSafeName(name, step), &failure)) return folder;
  } else if (failure == ENOTDIR || failure == ELOOP) {
    // Something other than a folder holds the name: leave it alone.
    for (unsigned n = 2; n < kMaxNumberedNames; ++n) {
      if (auto folder = OpenFolder(NumberedName(name, n, false), &failure)) return folder;
      // Any other error, such as ENOSPC, ends the numbering and is the one reported.
      if (failure != ENOTDIR && failure != ELOOP) break;
    }
  }
  *error = failure;
  return std::nullopt;
}

SaveFolder SaveFolder::PlanFolder(const std::string& name) const {
  // Only whether Look gives None matters here, so an empty WrittenFiles is enough.
  const WrittenFiles none;
  std::string planned = name;
  // Stops at the first name that is free or already a folder, and tries up to "name (9999)".
  for (unsigned n = 2; n < kMaxNumberedNames && Look(planned, none) != EntryKind::None && !HasFolder(planned); ++n)
    planned = NumberedName(name, n, false);
  const int fd = fd_ < 0 ? -1 : OpenFolderAt(fd_, planned.c_str());
  return SaveFolder(fd, path_ / planned, private_);
}

std::optional<OutputFile> SaveFolder::CreateFile(const std::string& name, int* error) const {
  // O_EXCL fails with EEXIST on any existing entry, a dangling link included. The mode is further
  // narrowed by the umask.
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode(private_));
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  return OutputFile(fd_, fd, name, {});
}

std::optional<OutputFile> SaveFolder::CreateReplacement(const std::string& name, int* error) const {
  // Up to 16 temporary names are tried. Only EEXIST leads to another try; the file being replaced
  // is not touched here.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = TempName();
    const int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode(private_));
    if (fd >= 0) return OutputFile(fd_, fd, name, temp);
    if (errno != EEXIST) {
      *error = errno;
      return std::nullopt;
    }
  }
  *error = EEXIST;
  return std::nullopt;
}

}  // namespace vorsa
