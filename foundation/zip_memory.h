// A ZIP archive read straight from memory (the configuration package, and
// documents and archives found on a disk).
// Built as its own library, vorsa_zip: only its users link minizip.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorsa {

class MemoryZip {
 public:
  // Opens `bytes`, which must outlive the reader; nothing when they are not a
  // ZIP archive.
  static std::unique_ptr<MemoryZip> Open(std::span<const uint8_t> bytes);
  ~MemoryZip();
  MemoryZip(const MemoryZip&) = delete;
  MemoryZip& operator=(const MemoryZip&) = delete;

  // The whole entry `name` (compared without regard to case), or nothing when
  // it is absent, damaged (bad data or checksum) or larger than `limit`.
  std::optional<std::vector<uint8_t>> Read(const std::string& name, size_t limit);
  // At most the first `limit` bytes of entry `name`, whatever size it
  // declares; nothing when it is absent or its data are damaged (its checksum
  // is checked when the whole entry was read).
  std::optional<std::vector<uint8_t>> ReadPrefix(const std::string& name, size_t limit);

  // One entry of the archive's directory.
  struct EntryInfo {
    std::string name;        // as stored, cut to 259 bytes
    bool utf8Name = false;   // the entry says its name is UTF-8
    uint64_t packedSize = 0;
    uint64_t unpackedSize = 0;
    uint32_t dosDateTime = 0;  // DOS date in the high 16 bits, time in the low
  };
  // Calls `visit` with each entry in directory order until it returns false
  // or an entry cannot be read.
  void ForEachEntry(const std::function<bool(const EntryInfo&)>& visit);

  struct Source;  // the bytes behind the reader's streams

 private:
  MemoryZip(std::unique_ptr<Source> source, void* handle);

  std::unique_ptr<Source> source_;
  void* handle_;
};

}  // namespace vorsa
