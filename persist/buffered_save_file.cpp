/*
 * Moves a saved scan's bytes through one buffer in a single direction per object. Writing fills
 * the buffer, hands it to an AtomicFile once 4 MiB are held, and commits on Close or CloseAsNew.
 * Reading refills the buffer from a descriptor opened on a regular file, sized from fstat. The
 * first failure is kept and stops every later call.
 */
#include "persist/buffered_save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vorsa {
namespace {

std::string Reason(int code) { return std::generic_category().message(code); }

}  // namespace

BufferedSaveFile BufferedSaveFile::ForWriting(const std::filesystem::path& target) {
  BufferedSaveFile file;
  file.path_ = target;
  file.out_ = std::make_unique<AtomicFile>(target);
  if (!file.out_->ok()) {
    file.Fail(file.out_->error());
    return file;
  }
  file.buffer_.resize(kBufferBytes);
  return file;
}

BufferedSaveFile BufferedSaveFile::ForReading(const std::filesystem::path& path) {
  BufferedSaveFile file;
  file.path_ = path;
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then refuses.
  // O_NOFOLLOW makes the open fail on a symbolic link.
  file.in_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file.in_ < 0) {
    file.Fail(path.string() + ": " + Reason(errno));
    return file;
  }
  struct stat status {};
  if (::fstat(file.in_, &status) != 0) {
    file.Fail(path.string() + ": " + Reason(errno));
  } else if (!S_ISREG(status.st_mode)) {
    file.Fail(path.string() + " is not a regular file");
  } else {
    file.size_ = static_cast<uint64_t>(status.st_size);
    // A buffer larger than the file would never fill.
    file.buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kBufferBytes, file.size_)));
  }
  return file;
}

BufferedSaveFile::BufferedSaveFile(BufferedSaveFile&& other) noexcept { *this = std::move(other); }

BufferedSaveFile& BufferedSaveFile::operator=(BufferedSaveFile&& other) noexcept {
  if (this == &other) return *this;
  if (in_ >= 0) ::close(in_);
  path_ = std::move(other.path_);
  out_ = std::move(other.out_);
  // The source's descriptor becomes -1, so its destructor closes nothing this object now owns.
  in_ = std::exchange(other.in_, -1);
  buffer_ = std::move(other.buffer_);
  held_ = other.held_;
  readAt_ = other.readAt_;
  size_ = other.size_;
  position_ = other.position_;
  error_ = std::move(other.error_);
  return *this;
}

BufferedSaveFile::~BufferedSaveFile() {
  if (in_ >= 0) ::close(in_);
}

bool BufferedSaveFile::Fail(std::string reason) {
  // Only the first reason is kept, and false is returned so callers can end with `return
  // Fail(...)` or `x || Fail(...)`.
  if (error_.empty()) error_ = std::move(reason);
  return false;
}

bool BufferedSaveFile::Flush() {
  if (!out_ || !ok()) return false;
  const bool written = out_->Write(std::span<const uint8_t>(buffer_.data(), held_));
  // The buffer is emptied even when the write failed; the stored error blocks further appends.
  held_ = 0;
  return written || Fail(out_->error());
}

bool BufferedSaveFile::Append(std::span<const uint8_t> bytes) {
  if (!out_ || !ok() || bytes.size() > kBufferBytes) return false;
  // With 7 MiB held, a 2 MiB append exceeds 8 MiB and flushes first. With 3 MiB held, the same
  // append reaches 5 MiB and flushes after the copy.
  if (held_ + bytes.size() > kBufferBytes && !Flush()) return false;
  std::memcpy(buffer_.data() + held_, bytes.data(), bytes.size());
  held_ += bytes.size();
  return held_ < kFlushBytes || Flush();
}

bool BufferedSaveFile::Close() {
  if (!out_) return false;
  const bool done = Flush() && (out_->Commit() || Fail(out_->error()));
  out_.reset();
  // Swapping with an empty vector releases the 8 MiB; clear() would keep the capacity.
  std::vector<uint8_t>().swap(buffer_);
  return done;
}

bool BufferedSaveFile::CloseAsNew(const std::function<std::filesystem::path(unsigned attempt)>& name,
                                  std::filesystem::path* placed) {
  if (!out_) return false;
  const bool done = Flush() && (out_->CommitAsNew(name, placed) || Fail(out_->error()));
  out_.reset();
  std::vector<uint8_t>().swap(buffer_);
  return done;
}

bool BufferedSaveFile::Read(std::span<uint8_t> out) {
  if (in_ < 0 || !ok() || out.size() > kBufferBytes) return false;
  const size_t n = out.size();
  if (n == 0) return true;  // an empty field: an empty span may hold no buffer to copy into
  const size_t capacity = buffer_.size();
  if (n > capacity) return false;  // more than the whole file
  // When the unread tail leaves too little room, it moves to the front. For example, readAt_ 7.5
  // MiB, held_ 8 MiB and n 1 MiB leave 0.5 MiB at offset 0 before reading more.
  if (capacity - readAt_ < n) {
    std::memmove(buffer_.data(), buffer_.data() + readAt_, held_ - readAt_);
    held_ -= readAt_;
    readAt_ = 0;
  }
  while (held_ - readAt_ < n) {
    const ssize_t got = ::read(in_, buffer_.data() + held_, capacity - held_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(path_.string() + ": " + Reason(errno));
    // An end of file leaves no error, so ok() stays true.
    if (got == 0) return false;  // the file ended first
    held_ += static_cast<size_t>(got);
  }
  std::memcpy(out.data(), buffer_.data() + readAt_, n);
  readAt_ += n;
  position_ += n;
  return true;
}

}  // namespace vorsa
