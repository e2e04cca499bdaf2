/*
 * Runs shell commands for the tests and builds the cached fixtures they read. RunCommand returns
 * the exit status and collects stdout and stderr together. Fixture holds an exclusive file lock
 * per fixture and rebuilds the fixture when any script with the generating script's stem is newer
 * than it.
 */
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vorsa::test {

int RunCommand(const std::string& command, std::string* output) {
  // Redirecting 2>&1 puts the command's stderr into the captured output.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (output) output->append(buffer, n);
  const int status = ::pclose(pipe);
  // A command killed by a signal returns -1, the same value as a popen failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path Fixture(const std::string& script, const std::string& name) {
  const std::filesystem::path dir = VORSA_FIXTURE_DIR;
  const std::filesystem::path target = dir / name;
  std::filesystem::create_directories(dir);
  // Test processes run in parallel; the first one makes the fixture.
  const std::string lockPath = (dir / (name + ".lock")).string();
  const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  // Blocks until the process building this fixture releases the lock; if the lock file cannot be
  // opened, the function carries on without locking.
  if (lock >= 0) ::flock(lock, LOCK_EX);
  // A script changed since it made the cached fixture makes it again, and
  // so does a helper of the same name beside it (fragmented_videos.py).
  std::error_code error;
  if (std::filesystem::exists(target)) {
    const auto made = std::filesystem::last_write_time(target, error);
    const std::string stem = std::filesystem::path(script).stem().string();
    for (const auto& entry : std::filesystem::directory_iterator(VORSA_FIXTURE_SCRIPTS, error))
      if (entry.path().stem() == stem && entry.last_write_time(error) > made) {
        std::filesystem::remove_all(target, error);
        break;
      }
  }
  if (!std::filesystem::exists(target)) {
    std::string output;
    // The script writes to a ".part" path that is renamed only on success, so a failed run never
    // leaves a target that later calls would take as finished.
    const std::string command = "bash '" + std::string(VORSA_FIXTURE_SCRIPTS) + "/" + script + "' '" +
                                target.string() + ".part' && mv '" + target.string() + ".part' '" +
                                target.string() + "'";
    const int status = RunCommand(command, &output);
    // A failed build is reported as a test failure, but the target path is still returned.
    if (status != 0) ADD_FAILURE() << "fixture " << script << " failed (" << status << "):\n" << output;
  }
  if (lock >= 0) ::close(lock);
  return target;
}

}  // namespace vorsa::test
