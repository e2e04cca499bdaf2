// vorsa-cli sweep, run as a user would: what it prints, its exit status, and
// that the source is left exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

using test::CliRun;
using test::Quoted;
// Returns the whole CliRun, so each check has the status and the output together.
CliRun Cli(const std::string& args) { return test::RunCli(args); }

// Names and sizes of everything below `dir`: a check that nothing was written.
std::vector<std::pair<std::string, uintmax_t>> Listing(const fs::path& dir) {
  std::vector<std::pair<std::string, uintmax_t>> entries;
  // Entries that are not regular files count as size 0; sorting makes the result independent of
  // the order the iterator yields.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    entries.emplace_back(entry.path().string(), entry.is_regular_file() ? entry.file_size() : 0);
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(CliSweep, BadInputGivesOneClearLineAndWritesNothing) {
  test::TempDir dir;
  // empty.img has zero bytes; disk.img has 4096 sectors of 512 bytes, the bound the --range cases
  // are measured against.
  test::WriteFile(dir / "empty.img", {});
  test::WriteFile(dir / "disk.img", std::vector<uint8_t>(4096 * 512, 0));
  const auto disk = Quoted(dir / "disk.img");
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  // Judged by the expected messages, --range takes START:COUNT against the 4096-sector disk:
  // 4000:200 ends at 4200 and 4096:1 starts past the last sector, 4095, so both lie outside; 10
  // has no count, 1:0 covers no sectors, and 0xffffffffffffffff plus 2 overflows 64 bits, so those
  // are malformed. Usage errors exit 2, a source that cannot be used exits 1.
  const Case cases[] = {
      {"sweep", 2, "no SOURCE given"},
      {"sweep " + Quoted(dir / "missing.img"), 1, "missing.img: No such file or directory"},
      {"sweep " + Quoted(dir.path()), 1, ": is a directory"},
      {"sweep " + Quoted(dir / "empty.img"), 1, "empty.img: is empty"},
      {"sweep " + disk + " --range 4000:200", 2, "--range 4000:200 lies outside"},
      {"sweep " + disk + " --range 4096:1", 2, "lies outside"},
      {"sweep " + disk + " --range 10", 2, "malformed --range '10'"},
      {"sweep " + disk + " --range 1:0", 2, "malformed --range '1:0'"},
      {"sweep " + disk + " --range x:5", 2, "malformed --range 'x:5'"},
      {"sweep " + disk + " --range 0xffffffffffffffff:2", 2, "malformed --range"},  // its end wraps
      {"sweep " + disk + " --priority 0:99999", 2, "--priority 0:99999 lies outside"},
      {"sweep " + disk + " --range", 2, "--range needs a value"},
      {"sweep " + disk + " --fast", 2, "unknown option '--fast'"},
      {"frobnicate", 2, "unknown command 'frobnicate'"},
  };
  const auto before = Listing(dir.path());
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    // Each error must be a single line of output.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << c.args << "\n" << run.output;
  }
  // The listing before and after must match, so no case created or resized a file in the
  // directory.
  EXPECT_EQ(Listing(dir.path()), before);
}

TEST(CliSweep, AnUnreadableFileIsNamedWithTheReason) {
  test::TempDir dir;
  test::WriteFile(dir / "locked.img", std::vector<uint8_t>(512, 0));
  // With no permission bits at all, opening the file for reading fails for any process without the
  // override capabilities.
  fs::permissions(dir / "locked.img", fs::perms::none);
  // Root reads every file: this run gives up the capabilities that let it.
  // It runs a copy of the program beside the file, so that where the build
  // lives, and who may enter it, does not matter.
  const fs::path built = VORSA_CLI;
  for (const fs::path& name : {built.filename(), fs::path("Base.dat"), fs::path("Recovery.dat")})
    fs::copy_file(built.parent_path() / name, dir / name);
  // Only root needs its capabilities removed: setpriv clears the bounding and inheritable sets
  // before the CLI starts.
  const std::string withoutOverride = ::geteuid() == 0 ? "setpriv --bounding-set=-all --inh-caps=-all " : "";
  CliRun run;
  run.status = test::RunCommand(withoutOverride + Quoted(dir / built.filename()) + " sweep " +
                                    Quoted(dir / "locked.img"),
                                &run.output);
  // 126 and 127 are the shell's statuses for a command that cannot run or is not found, taken here
  // as setpriv being unusable in this environment.
  if (run.status == 126 || run.status == 127) GTEST_SKIP() << "capabilities cannot be dropped here: " << run.output;
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("locked.img: Permission denied"), std::string::npos) << run.output;
}

TEST(CliSweep, SweepsASampleDiskAndLeavesItByteIdentical) {
  const fs::path sample = test::Fixture("sample_image.sh", "sample.img");
  ASSERT_TRUE(fs::exists(sample));
  const std::vector<uint8_t> before = test::ReadFile(sample);
  struct stat statBefore {};
  ASSERT_EQ(::stat(sample.c_str(), &statBefore), 0);

  const CliRun run = Cli("sweep " + Quoted(sample));
  EXPECT_EQ(run.status, 0) << run.output;
  const uint64_t sectors = before.size() / 512;
  EXPECT_NE(run.output.find("sectors read: " + std::to_string(sectors) + " "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("failed reads: 0 of "), std::string::npos) << run.output;

  // Only the 81920 sectors the range names are read, even with --priority given.
  const CliRun part = Cli("sweep " + Quoted(sample) + " --range 2048:81920 --priority 0x14800:1");
  EXPECT_EQ(part.status, 0) << part.output;
  EXPECT_NE(part.output.find("sectors read: 81920 "), std::string::npos) << part.output;

  struct stat statAfter {};
  ASSERT_EQ(::stat(sample.c_str(), &statAfter), 0);
  // A write, even of unchanged bytes, would move the modification time, which the byte comparison
  // below would miss; seconds and nanoseconds must both match.
  EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec);
  EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);
  EXPECT_TRUE(test::ReadFile(sample) == before) << "the sweep changed its source";
}

TEST(CliSweep, HelpDescribesTheCommand) {
  const CliRun run = Cli("sweep --help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("usage: vorsa-cli sweep SOURCE"), std::string::npos);
  // With no command at all the CLI exits 2, as for any usage error.
  EXPECT_EQ(Cli("").status, 2);
}

}  // namespace
}  // namespace vorsa
