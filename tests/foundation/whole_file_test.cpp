/*
 * Checks that ReadWholeFile succeeds only for a regular file no larger than its byte limit, and
 * otherwise returns false with an error text that starts with the file's name and gives the
 * reason.
 */
#include "foundation/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

TEST(WholeFile, ReadsUpToItsLimitAndSaysWhyNot) {
  test::TempDir dir;
  test::WriteFile(dir / "four", {1, 2, 3, 4});
  fs::create_directory(dir / "folder");
  // A FIFO with no writer: opening it plainly for reading would block until a writer came, so its
  // row also checks that the pipe is refused without waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    uint64_t limit;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {"four", 4, ""},
      {"four", 3, "four is larger than 3 bytes"},
      {"missing", 4, "missing: No such file or directory"},
      {"folder", 4, "folder is not a regular file"},
      {"pipe", 4, "pipe is not a regular file"},  // and the read does not wait for a writer
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    std::string error;
    const bool read = ReadWholeFile(dir / c.name, c.limit, &bytes, &error);
    EXPECT_EQ(read, std::string(c.error).empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (read) {
      EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
  }
}

}  // namespace
}  // namespace vorsa
