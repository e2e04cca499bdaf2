// A file served over FUSE (tests/fixtures/faulty_file.py) that fails chosen
// sectors or shrinks while it is read: a failing or vanishing device that a
// whole command can be run against.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa::test {

class FaultyFile {
 public:
  // `faults` are the server's options past --size, e.g. "--fail 3000:1".
  FaultyFile(uint64_t size, const std::string& faults) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "no /dev/fuse here";
      return;
    }
    std::filesystem::create_directory(mountPoint());
    const std::string command = "/usr/bin/python3 '" + std::string(VORSA_FIXTURE_SCRIPTS) + "/faulty_file.py' '" +
                                mountPoint().string() + "' --size " + std::to_string(size) + " " + faults;
    mounted_ = RunCommand(command, &why_) == 0;
  }
  ~FaultyFile() {
    if (mounted_) RunCommand("fusermount -u '" + mountPoint().string() + "'");
  }
  FaultyFile(const FaultyFile&) = delete;
  FaultyFile& operator=(const FaultyFile&) = delete;

  // False where FUSE or the python3-fusepy module is missing; why() says which.
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::filesystem::path path() const { return mountPoint() / "disk.img"; }

 private:
  std::filesystem::path mountPoint() const { return dir_ / "mnt"; }

  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vorsa::test
