#include "platform/block_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorsa::platform {

namespace {

// What a path that cannot be read as sectors is, in the words of a refusal.
const char* UnreadableKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a file or a block device";
  if (S_ISSOCK(mode)) return "is a socket, not a file or a block device";
  if (S_ISCHR(mode)) return "is a character device, not a file or a block device";
  if (S_ISREG(mode) || S_ISBLK(mode) || S_ISDIR(mode)) return nullptr;
  return "is neither a file nor a block device";
}

}  // namespace

int OpenForReading(const std::string& path, std::string* error, bool* isDirectory, bool* isBlockDevice) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return -1;
  };
  // Looked at before it is opened: opening a device node can have effects of
  // its own, and opening a FIFO waits for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (const char* refusal = UnreadableKind(st.st_mode)) return fail(refusal);
  // O_NONBLOCK all the same, for a path swapped for a FIFO in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  const char* refusal = ::fstat(fd, &st) != 0 ? std::strerror(errno) : UnreadableKind(st.st_mode);
  if (refusal) {
    const std::string reason = refusal;
    ::close(fd);
    return fail(reason);
  }
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  if (isBlockDevice) *isBlockDevice = S_ISBLK(st.st_mode);
  // Files and block devices ignore the flag; clear it all the same, so that
  // reads are the ordinary blocking kind.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::shared_ptr<BlockFile> BlockFile::Open(const std::string& path, std::string* error) {
  bool isDirectory = false;
  bool isBlockDevice = false;
  const int fd = OpenForReading(path, error, &isDirectory, &isBlockDevice);
  if (fd < 0) return nullptr;
  if (isDirectory) {
    if (error) *error = "is a directory";
    ::close(fd);
    return nullptr;
  }
  // Scans read forward in large pieces; let the kernel read ahead for them.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::shared_ptr<BlockFile>(new BlockFile(fd, isBlockDevice));
}

BlockFile::~BlockFile() { ::close(fd_); }

int64_t BlockFile::ReadAt(void* buffer, size_t length, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    if (offset + done > static_cast<uint64_t>(INT64_MAX)) return -EOVERFLOW;
    ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;  // end of the data
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

uint64_t BlockFile::QuerySize() const {
  if (isBlockDevice_) {
    uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) == 0) return bytes;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_size > 0) return static_cast<uint64_t>(st.st_size);
  off_t end = ::lseek(fd_, 0, SEEK_END);
  return end > 0 ? static_cast<uint64_t>(end) : 0;
}

}  // namespace vorsa::platform
