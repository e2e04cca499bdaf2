// The folder recovered files are written into, reached only through open
// folder descriptors: every folder and file below the chosen target is
// opened relative to its parent, one cleaned name at a time, and never
// through a symbolic link. Whatever the found names and whatever links lie in
// the target already, nothing is written outside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace vorsa {

class SaveFolder;

// The files this save has written, by device and inode: a later file of the
// same name (a deleted version, a lost file, a name that differs only in
// case on a target that ignores case) never replaces one of them.
//
// A file is known by its device and inode and also by its path with ASCII
// letters in lower case: on a target that ignores case (FAT, exFAT, NTFS
// as mounted on Linux) "REPORT.txt" names the "report.txt" just written,
// and a FUSE file system may give the same file another inode under
// another spelling.
class WrittenFiles {
 public:
  void Add(int fd, const std::filesystem::path& path);
  bool Contains(const struct stat& entry, const std::filesystem::path& path) const;

 private:
  std::set<std::pair<dev_t, ino_t>> files_;
  std::set<std::string> paths_;  // folded
};

// What a name in a folder holds now.
enum class EntryKind {
  None,         // nothing
  File,         // a regular file from before this save
  WrittenHere,  // a file this save wrote
  Other,        // a folder, a symbolic link, a device: never replaced or followed
};

// A file being written. Closing it checks the close; a replacement of an
// existing file is written under a temporary name and takes the final name
// only when it is complete.
class OutputFile {
 public:
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  // Writes all of `bytes`; false with error() set when the target refused.
  bool Write(std::span<const uint8_t> bytes);
  // Cuts the file to length 0.
  bool Truncate();
  // Sets the last access and modification times; false when the file
  // system would not (the file stays as written).
  bool SetTimes(time_t modified);
  // Closes the file and, for a replacement, puts it in place. False, with
  // error() set, when the close or the rename failed.
  bool Close();
  // Closes the file and removes what was written.
  void Discard();

  int error() const { return error_; }
  const std::string& name() const { return name_; }
  // True while it is written to replace a file that was there.
  bool replacing() const { return !tempName_.empty(); }
  int fd() const { return fd_; }

 private:
  friend class SaveFolder;
  OutputFile(int folderFd, int fd, std::string name, std::string tempName)
      : folderFd_(folderFd), fd_(fd), name_(std::move(name)), tempName_(std::move(tempName)) {}

  int folderFd_ = -1;
  int fd_ = -1;
  std::string name_;      // the final name
  std::string tempName_;  // set while replacing an existing file
  int error_ = 0;
};

class SaveFolder {
 public:
  // The chosen target, made with its parents when missing. A link in the
  // path the user gave is followed, one that points nowhere yet too (the
  // folder is made where it leads): the path is theirs. Files are made
  // readable by others as the umask allows, or, with `privateFiles`, by the
  // user alone (folders 0700, files 0600); never executable.
  static std::optional<SaveFolder> OpenTarget(const std::filesystem::path& path, int* error,
                                              bool privateFiles = false);

  // A folder that is not made: a dry run works out names in it.
  static SaveFolder Planned(const std::filesystem::path& path);

  SaveFolder(SaveFolder&& other) noexcept;
  SaveFolder& operator=(SaveFolder&& other) noexcept;
  SaveFolder(const SaveFolder&) = delete;
  SaveFolder& operator=(const SaveFolder&) = delete;
  ~SaveFolder();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  EntryKind Look(const std::string& name, const WrittenFiles& written) const;
  // True when `name` can be opened as a folder here (without following a link).
  bool HasFolder(const std::string& name) const;

  // The folder `name` below this one, made when missing; an existing folder
  // is used as it is. A name the file system refuses is tried once more as
  // MakeSafeName gives it; an entry of that name that is not a folder (a
  // file, a symbolic link) is left alone and the folder is made as "name (2)"
  // (or the next free number).
  std::optional<SaveFolder> CreateFolder(const std::string& name, int* error) const;

  // The folder CreateFolder would use, opened when it exists, made nowhere.
  SaveFolder PlanFolder(const std::string& name) const;

  // A new file `name` that must not exist yet.
  std::optional<OutputFile> CreateFile(const std::string& name, int* error) const;
  // A file that will replace the regular file `name` once complete.
  std::optional<OutputFile> CreateReplacement(const std::string& name, int* error) const;

 private:
  SaveFolder(int fd, std::filesystem::path path, bool privateFiles)
      : fd_(fd), path_(std::move(path)), private_(privateFiles) {}
  std::optional<SaveFolder> OpenFolder(const std::string& name, int* error) const;

  int fd_ = -1;
  std::filesystem::path path_;
  bool private_ = false;
};

// Errors that say the target as a whole cannot take more (full, read-only,
// failing): the save stops instead of trying the next file.
bool IsTargetFailure(int error);
// Errors that say the file system does not take this name.
// ENOENT counts: the folder is open, so only the name can be missing.
bool IsNameRefused(int error);

}  // namespace vorsa
