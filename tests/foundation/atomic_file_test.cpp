/*
 * Tests WriteFileAtomically and AtomicFile, which stage writes and replace the target only when
 * committed. A file dropped without Commit leaves the old contents in place. CommitLocked hands
 * back a descriptor that holds an exclusive flock on the new version as soon as it bears the name.
 * Failed creates, renames or writes keep the old file and leave an error text naming the step, the
 * path and the system's reason. Text and Names read results back, and Names also shows that no
 * staging file remains in the folder.
 */
#include "foundation/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Compares contents as text by copying the file's bytes into a string unchanged.
std::string Text(const fs::path& path) {
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Sorted so the comparison does not depend on directory iteration order; any leftover staging file
// would show up as an extra name.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, ReplacesTheTargetWholeAndLeavesNothingElse) {
  test::TempDir dir;
  const fs::path target = dir / "settings.ini";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(target, std::string_view("[A]\nx=1\n"), &error)) << error;
  EXPECT_EQ(Text(target), "[A]\nx=1\n");

  const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF};
  ASSERT_TRUE(WriteFileAtomically(target, bytes, &error)) << error;
  EXPECT_EQ(test::ReadFile(target), bytes);

  // Writes to this object pile up until Commit, so the target still holds the bytes written just
  // before.
  AtomicFile file(target);
  EXPECT_TRUE(file.Write(std::string_view("first ")));
  EXPECT_TRUE(file.Write(std::string_view("second")));
  EXPECT_EQ(test::ReadFile(target), bytes) << "the target changes only at Commit";
  ASSERT_TRUE(file.Commit()) << file.error();
  EXPECT_EQ(Text(target), "first second");
  // Only the target remains after three writes, so nothing was left staged beside it.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"settings.ini"});
}

TEST(AtomicFile, AFileNeverCommittedLeavesTheTargetAlone) {
  test::TempDir dir;
  const fs::path target = dir / "map.txt";
  test::WriteFile(target, {'o', 'l', 'd'});
  {
    AtomicFile file(target);
    EXPECT_TRUE(file.Write(std::string_view("new contents")));
  }
  EXPECT_EQ(Text(target), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"map.txt"});
}

// Whether another open of `path` can take an exclusive lock right now.
bool LockFree(const fs::path& path) {
  // A fresh open gets its own open file description, so its flock contends with the one
  // CommitLocked holds, even in this process. LOCK_NB fails at once instead of waiting, and a file
  // that cannot be opened counts as not free.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(AtomicFile, ALockedCommitIsNeverFoundUnlocked) {
  test::TempDir dir;
  const fs::path target = dir / "clone.map";
  // Keeps the previous round's descriptor open, so the first version stays locked while the second
  // is committed over it.
  int held = -1;
  for (const char* contents : {"first", "second"}) {
    AtomicFile file(target);
    ASSERT_TRUE(file.Write(std::string_view(contents)));
    const int fd = file.CommitLocked();
    ASSERT_GE(fd, 0) << file.error();
    // The new version is locked from the moment it bears the name.
    EXPECT_FALSE(LockFree(target));
    // The old lock is released only after the new version is named and locked.
    if (held >= 0) ::close(held);
    held = fd;
    EXPECT_EQ(Text(target), contents);
  }
  EXPECT_FALSE(LockFree(target));
  ::close(held);
  EXPECT_TRUE(LockFree(target));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"clone.map"});
}

TEST(AtomicFile, FailuresKeepTheOldFileAndSayWhy) {
  test::TempDir dir;
  std::string error;
  // The parent folder does not exist, so the failure comes at the staging step and the error
  // carries the system's text for that.
  EXPECT_FALSE(WriteFileAtomically(dir / "gone" / "a.txt", std::string_view("x"), &error));
  EXPECT_EQ(error, "cannot create a temporary file beside " + (dir / "gone" / "a.txt").string() +
                       ": No such file or directory");

  fs::create_directory(dir / "taken");
  EXPECT_FALSE(WriteFileAtomically(dir / "taken", std::string_view("x"), &error));
  EXPECT_EQ(error, "cannot rename over " + (dir / "taken").string() + ": Is a directory");

  // A disk that fills up mid-write: the file size limit fails the write the same way.
  const fs::path target = dir / "report.txt";
  test::WriteFile(target, {'o', 'l', 'd'});
  // Lowers RLIMIT_FSIZE to 1000 bytes so the 4096-byte write fails with EFBIG. SIGXFSZ is ignored
  // because its default action would end the process.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 1000;
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  AtomicFile file(target);
  const bool written = file.Write(std::string(4096, 'x'));
  const bool committed = file.Commit();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_FALSE(committed);
  EXPECT_EQ(file.error(), "cannot write " + target.string() + ": File too large");
  // After a failed write the file is marked failed, so further writes and the commit are refused.
  EXPECT_FALSE(file.Write(std::string_view("more"))) << "a failed file takes no more writes";

  EXPECT_EQ(Text(target), "old");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"report.txt", "taken"}));
}

}  // namespace
}  // namespace vorsa
