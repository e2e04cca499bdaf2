/*
 * Writes a file's new contents to a uniquely named temporary file beside the target and then moves
 * it into place, so that readers see either the old target or the complete new one. The
 * constructor creates the temporary file, and Write appends to it. One of the three commit calls
 * then runs Finish, which flushes and closes or locks the file, places it, and flushes the folder.
 * Fail keeps only the first error, and every later step checks ok() first. Discard, which the
 * destructor also calls, removes whatever temporary file is still left.
 */
#include "foundation/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace vorsa {
namespace {

std::string Reason(int code) { return std::generic_category().message(code); }

// A name no other writer of this process, or of another process, is using.
std::filesystem::path TemporaryName(const std::filesystem::path& target) {
  // The counter is atomic, so threads of one process never draw the same suffix: target "/a/b.cfg"
  // in process 42 gives "/a/b.cfg.tmp-42-0", then "/a/b.cfg.tmp-42-1".
  static std::atomic<uint64_t> counter{0};
  return target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

int FlushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int code = ::fsync(fd) == 0 ? 0 : errno;
  // A file system that cannot flush folders (some network and FUSE ones)
  // says EINVAL; the file itself is already on the disk.
  if (code == EINVAL) code = 0;
  // A close error is reported only when fsync succeeded, so the first failure stays the one
  // returned.
  if (::close(fd) != 0 && code == 0) code = errno;
  return code;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
  // A temporary name left by an earlier run that ended mid-write is skipped.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = TemporaryName(target_);
    // O_EXCL makes an existing name fail with EEXIST instead of being reused, and the loop then
    // draws the next counter value; any other error ends the loop at once.
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int code = errno;
    temporary_.clear();
    Fail("cannot create a temporary file beside " + target_.string(), code);
  }
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(const std::string& step, int code) {
  if (error_.empty()) error_ = step + ": " + Reason(code);
  return false;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool AtomicFile::Write(std::span<const uint8_t> bytes) {
  // After the first failure every further Write does nothing and returns false.
  if (fd_ < 0 || !ok()) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // write() never returns 0 for a regular file; it would loop for ever.
    if (written <= 0) return Fail("cannot write " + target_.string(), written < 0 ? errno : EIO);
    // Short writes are normal; the span moves past what was written and the loop writes the rest.
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

bool AtomicFile::Write(std::string_view text) {
  return Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// rename replaces an existing target in one step, so no moment exists without a file at that name.
int AtomicFile::Replace() { return ::rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno; }

bool AtomicFile::Commit() {
  return Finish(false, [this] { return Replace(); }) == 0;
}

int AtomicFile::CommitLocked() {
  return Finish(true, [this] { return Replace(); });
}

bool AtomicFile::CommitAsNew(const std::function<std::filesystem::path(unsigned attempt)>& name,
                             std::filesystem::path* placed) {
  return Finish(false, [&] {
    for (unsigned attempt = 0; attempt < kMostNames; ++attempt) {
      target_ = name(attempt);
      // RENAME_NOREPLACE fails with EEXIST when the name is taken, which sends the loop on to the
      // next attempt.
      int code = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
      // File systems without renameat2's flags: a hard link never replaces either.
      if (code == EINVAL || code == ENOSYS) {
        code = ::link(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
        // link leaves both names in place, so the temporary name is removed only after the new one
        // exists.
        if (code == 0) ::unlink(temporary_.c_str());
      }
      if (code != EEXIST) {
        if (code == 0 && placed) *placed = target_;
        return code;
      }
    }
    // All kMostNames names were taken.
    return EEXIST;
  }) == 0;
}

int AtomicFile::Finish(bool locked, const std::function<int()>& place) {
  // This also catches a second commit on the same object, since the first commit left fd_ at -1.
  if (fd_ < 0 && ok()) error_ = target_.string() + " has no contents to commit";
  if (!ok()) {
    Discard();
    return -1;
  }
  const std::string name = target_.string();
  if (::fsync(fd_) != 0) Fail("cannot flush " + name, errno);
  // LOCK_NB makes a held lock fail the commit at once instead of waiting.
  if (locked && ok() && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) Fail("cannot lock " + name, errno);
  int kept = -1;
  if (locked) {
    kept = fd_;
  } else {
    // A failed close can be the first report of a lost write (network file systems).
    if (::close(fd_) != 0) Fail("cannot close " + name, errno);
  }
  // fd_ is reset so that Discard neither closes the kept descriptor nor closes a closed one again.
  fd_ = -1;
  if (ok()) {
    if (const int code = place(); code != 0) Fail("cannot rename over " + name, code);
  }
  if (!ok()) {
    if (kept >= 0) ::close(kept);
    Discard();
    return -1;
  }
  // The contents now live under the target's name; clearing temporary_ stops Discard from
  // unlinking anything afterwards.
  temporary_.clear();
  std::filesystem::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  // The rename has already happened here, so a failure leaves the new file in place but reports
  // it; a locked descriptor is closed, which releases its lock.
  if (const int code = FlushFolder(folder); code != 0) {
    if (kept >= 0) ::close(kept);
    Fail(name + " was replaced, but its folder could not be flushed", code);
    return -1;
  }
  // In locked mode the caller owns the returned descriptor.
  return locked ? kept : 0;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes, std::string* error) {
  AtomicFile file(target);
  // A failed constructor makes Write return false; the destructor then removes any temporary file.
  if (file.Write(bytes) && file.Commit()) return true;
  if (error) *error = file.error();
  return false;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text, std::string* error) {
  return WriteFileAtomically(target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), error);
}

}  // namespace vorsa
