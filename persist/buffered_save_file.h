// The file a saved scan is written to and read from, through one 8 MiB
// buffer, so that millions of small hit records cost a few system calls.
//
// Writing never changes a file in place: the bytes go to a temporary file
// beside the target, and Close() flushes it and gives it its name, either
// over whatever held the name or under a name nobody holds yet. A save
// interrupted in the middle leaves no file, and a reader that opened a save
// keeps reading the one it opened while another is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/atomic_file.h"

namespace vorsa {

class BufferedSaveFile {
 public:
  static constexpr size_t kBufferBytes = 8 * 1024 * 1024;
  static constexpr size_t kFlushBytes = 4 * 1024 * 1024;

  // For writing `target` (nothing is there until Close()).
  static BufferedSaveFile ForWriting(const std::filesystem::path& target);
  // For reading `path`; the file's size is taken now.
  static BufferedSaveFile ForReading(const std::filesystem::path& path);

  BufferedSaveFile(BufferedSaveFile&&) noexcept;
  BufferedSaveFile& operator=(BufferedSaveFile&&) noexcept;
  ~BufferedSaveFile();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Writing: adds `bytes` (at most kBufferBytes) at the end.
  bool Append(std::span<const uint8_t> bytes);
  // Writing: flushes and puts the file in place of `target` (replace), or
  // under the first of name(0), name(1), ... that no file holds (`placed`
  // says which). False, with the reason, when any write failed.
  bool Close();
  bool CloseAsNew(const std::function<std::filesystem::path(unsigned attempt)>& name, std::filesystem::path* placed);

  // Reading: the next `out.size()` bytes (at most kBufferBytes); false when
  // the file ends first or cannot be read.
  bool Read(std::span<uint8_t> out);
  // Reading: bytes of the file not read yet, and the offset of the next.
  uint64_t Remaining() const { return size_ - position_; }
  uint64_t position() const { return position_; }
  uint64_t size() const { return size_; }

 private:
  BufferedSaveFile() = default;
  bool Fail(std::string reason);
  bool Flush();

  std::filesystem::path path_;
  std::unique_ptr<AtomicFile> out_;  // writing
  int in_ = -1;                      // reading
  std::vector<uint8_t> buffer_;
  size_t held_ = 0;       // bytes held in the buffer
  size_t readAt_ = 0;     // reading: the next unread byte of the buffer
  uint64_t size_ = 0;     // reading: of the file
  uint64_t position_ = 0; // reading: bytes handed out so far
  std::string error_;
};

}  // namespace vorsa
