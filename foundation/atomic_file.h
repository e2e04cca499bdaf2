// Files the program writes for itself (stored settings, saved scans, maps,
// reports) are replaced whole or not at all: a crash or a full disk while
// writing leaves the old file as it was, never a torn one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vorsa {

// The new contents go to a temporary file beside the target. Commit() flushes
// it to the disk, renames it over the target and flushes the folder, so that
// the rename itself survives a crash. An object destroyed without a
// successful Commit() removes its temporary file and leaves the target alone.
// Every step is checked; the first failure is kept with its reason and makes
// the later steps do nothing.
class AtomicFile {
 public:
  // Creates the temporary file; on failure ok() is false and error() says why.
  explicit AtomicFile(std::filesystem::path target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool Write(std::span<const uint8_t> bytes);
  bool Write(std::string_view text);
  // Flushes, closes and renames the temporary file over the target, then
  // flushes the folder. False, with the reason in error(), when any step or
  // an earlier write failed; a failure after the rename says so.
  bool Commit();
  // As Commit(), for a file that must never be found unlocked by a process
  // that locks it before use: the new file takes an exclusive flock before
  // it replaces the target, and stays open to hold it. Returns its
  // descriptor (closing it releases the lock), or -1 with the reason in
  // error().
  int CommitLocked();
  // As Commit(), for a file that must not replace another: it takes the
  // first of name(0), name(1), ... (at most 1000 tries) that no file holds
  // yet, even when another process picks names at the same moment, and
  // `placed` says which.
  bool CommitAsNew(const std::function<std::filesystem::path(unsigned attempt)>& name,
                   std::filesystem::path* placed);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& step, int code);
  // Commit's steps; keeps the file open and returns its descriptor when
  // `locked`, else closes it and returns 0; -1 on failure. `place` moves
  // the flushed temporary file to its name and returns 0 or an errno.
  int Finish(bool locked, const std::function<int()>& place);
  void Discard();
  int Replace();

  static constexpr unsigned kMostNames = 1000;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::string error_;
};

// Replaces `target` with `bytes` or `text` through an AtomicFile; false, with
// the reason in `error`, when that failed.
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes, std::string* error);
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text, std::string* error);

}  // namespace vorsa
