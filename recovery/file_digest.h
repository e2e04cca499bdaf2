// MD5 and SHA-256 of a file, computed from the bytes as they are written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vorsa {

struct Digests {
  std::string md5;     // lower-case hexadecimal
  std::string sha256;
};

class FileDigests {
 public:
  FileDigests();
  ~FileDigests();
  FileDigests(const FileDigests&) = delete;
  FileDigests& operator=(const FileDigests&) = delete;

  void Update(std::span<const uint8_t> bytes);
  // The digests of everything given so far; the object starts afresh.
  Digests Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorsa
