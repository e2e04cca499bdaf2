#include "foundation/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vorsa {
namespace {

// Closes the descriptor on every way out.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ReadWholeFile(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>* bytes,
                   std::string* error) {
  const std::string name = path.filename().string();
  const auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  const auto failWith = [&](int code) { return fail(name + ": " + std::generic_category().message(code)); };
  // Not blocking: a pipe put in the file's place must not stall the caller.
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd() < 0) return failWith(errno);
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return failWith(errno);
  if (!S_ISREG(info.st_mode)) return fail(name + " is not a regular file");
  const std::string tooLarge = name + " is larger than " + std::to_string(limit) + " bytes";
  if (static_cast<uint64_t>(info.st_size) > limit) return fail(tooLarge);

  // Read to the end rather than to the size seen: the file may grow meanwhile.
  bytes->assign(static_cast<size_t>(info.st_size), 0);
  size_t done = 0;
  for (;;) {
    if (done == bytes->size()) {
      if (done > limit) return fail(tooLarge);
      bytes->resize(done + 4096);
    }
    const ssize_t n = ::read(file.fd(), bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes->resize(done);
  if (done > limit) return fail(tooLarge);
  return true;
}

}  // namespace vorsa
