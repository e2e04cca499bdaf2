// vorsa-cli recover, and what every command does with signals, unwritable
// output and modes that do not apply, run as a new and as a hostile user
// would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::Quoted;

CliRun Cli(const std::string& args) { return test::RunCli(args); }
bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// An empty image: the scan is quick and finds nothing.
class RecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir / "blank.img";
    std::ofstream(image).close();
    fs::resize_file(image, 16 << 20);
  }
  test::TempDir dir;
  fs::path image;
};

TEST_F(RecoverTest, BadArgumentsAreRefusedWithTheReason) {
  struct Case {
    std::string args;
    std::string says;
  };
  const std::string img = Quoted(image);
  const Case cases[] = {
      {"recover", "no SOURCE given"},
      {"recover " + img, "--to DIR is needed"},
      {"recover " + img + " --to", "--to needs a value"},
      {"recover " + img + " --to a --to b", "--to given twice"},
      {"recover " + img + " --to a --overwrite --skip", "--overwrite and --skip exclude each other"},
      {"recover " + img + " --to a --on-read-error some", "unknown --on-read-error 'some'"},
      {"recover " + img + " --to a --mode fast", "unknown --mode 'fast'"},
      {"recover " + img + " --to a --find 'a|b'", "unusable --find 'a|b'"},
      {"recover " + img + " --to a --dry-run --report r.xml", "cannot go with --dry-run"},
      {"recover " + img + " --to a --null", "--null goes with --dry-run"},
      {"recover " + img + " --to a --json=yes", "--json takes no value"},
      {"recover " + img + " b.img --to a", "more than one SOURCE"},
      {"recover " + img + " --to a --fast", "unknown option '--fast'"},
      {"scan " + img + " --mode deep --mode deep", "--mode given twice"},
      {"sweep " + img + " --range 0:1 --range 0:2", "--range given twice"},
      {"devices --json --json", "--json given twice"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, 2) << c.args << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << c.args << " said:\n" << run.output;
  }
  EXPECT_FALSE(fs::exists("a"));
}

TEST_F(RecoverTest, DoubleDashEndsTheOptionsOfEveryCommand) {
  const fs::path dashed = dir / "-odd.img";
  fs::copy_file(image, dashed);
  const std::string inDir = "cd " + Quoted(dir.path()) + " && '" + VORSA_CLI + "' ";
  std::string output;
  EXPECT_EQ(test::RunCommand(inDir + "recover --to out -- -odd.img", &output), 0) << output;
  EXPECT_TRUE(Has(output, "source: -odd.img")) << output;
  EXPECT_EQ(test::RunCommand(inDir + "scan -- -odd.img", &output), 0) << output;
  EXPECT_EQ(test::RunCommand(inDir + "sweep -- -odd.img", &output), 0) << output;
  EXPECT_EQ(test::RunCommand(inDir + "identify -- -odd.img", &output), 0) << output;
  output.clear();
  EXPECT_EQ(test::RunCommand(inDir + "devices -- --json", &output), 2) << output;
  EXPECT_TRUE(Has(output, "unexpected argument '--json'")) << output;
}

TEST_F(RecoverTest, ASettledModeIsAnnouncedAndTheSummaryIsOneJsonObject) {
  const fs::path out = dir / "out";
  CliRun run = Cli("recover " + Quoted(image) + " --to " + Quoted(out) + " --mode deleted --json --find '*.jpg'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "vorsa-cli: mode deleted settled to deep: an image file is always deep scanned"))
      << run.output;
  // stdout alone is the JSON object.
  std::string json;
  ASSERT_EQ(test::RunCommand("'" + std::string(VORSA_CLI) + "' recover " + Quoted(image) + " --to " + Quoted(out) +
                                 " --json 2>/dev/null | /usr/bin/python3 -c 'import json,sys; o=json.load(sys.stdin); "
                                 "print(o[\"mode\"], o[\"found\"][\"files\"])'",
                             &json),
            0)
      << json;
  EXPECT_EQ(json, "deep 0\n");
  EXPECT_FALSE(fs::exists(out)) << "nothing found, nothing made";
}

TEST_F(RecoverTest, SignalsEndWithTheirStatus) {
  const fs::path big = dir / "big.img";
  std::ofstream(big).close();
  fs::resize_file(big, 64ULL << 30);  // sparse: long to scan
  struct Case {
    const char* signal;
    const char* command;
    int status;
  };
  for (const Case& c : {Case{"TERM", "recover", 143}, Case{"INT", "recover", 130}, Case{"TERM", "scan", 143}}) {
    std::string output;
    const std::string args = std::string(c.command) + " " + Quoted(big) +
                             (std::string(c.command) == "recover" ? " --to " + Quoted(dir / "out") : "");
    const int status = test::RunCommand(std::string("timeout --foreground --preserve-status -s ") + c.signal + " 1 '" +
                                            VORSA_CLI + "' " + args,
                                        &output);
    EXPECT_EQ(status, c.status) << c.signal << " " << c.command << "\n" << output;
    EXPECT_TRUE(Has(output, "stopped before the end")) << output;
  }
}

TEST_F(RecoverTest, OutputThatCannotBeWrittenFailsAsCatDoes) {
  struct Case {
    std::string command;
    std::string says;
  };
  const std::string cli = "'" + std::string(VORSA_CLI) + "' ";
  const Case cases[] = {
      {"{ " + cli + "devices --json > /dev/full; }", "write error: No space left on device"},
      {"{ " + cli + "recover " + Quoted(image) + " --to " + Quoted(dir / "o") + " --json > /dev/full; }",
       "write error: No space left on device"},
      {"{ " + cli + "--help >&-; }", "write error: Bad file descriptor"},
      // A reader that has gone, with SIGPIPE ignored as some shells and services do.
      {"/usr/bin/python3 -c \"import os,subprocess; r,w=os.pipe(); os.close(r); "
       "raise SystemExit(subprocess.run([" + std::string("'") + VORSA_CLI + "', '--version'], stdout=w, "
       "restore_signals=False).returncode)\"",
       "write error: Broken pipe"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(test::RunCommand(c.command, &output), 1) << c.command << "\n" << output;
    EXPECT_TRUE(Has(output, c.says)) << c.command << "\n" << output;
  }
}

// A loop device over a partitioned sample image, attached for one test.
class LoopDevice {
 public:
  explicit LoopDevice(const fs::path& image) {
    if (::geteuid() != 0 || test::RunCommand("losetup -f --show -P '" + image.string() + "'", &path_) != 0) {
      path_.clear();
      return;
    }
    path_.erase(path_.find_last_not_of("\n") + 1);
    if (!fs::exists(path_ + "p1")) test::RunCommand("partx -a " + path_);
  }
  ~LoopDevice() {
    if (!path_.empty()) test::RunCommand("partx -d " + path_ + "; losetup -d " + path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(RecoverTest, ModesTheDeviceListRefusesAndTargetsOnTheDeviceAreRefused) {
  const fs::path sample = dir / "sample.img";
  fs::copy_file(test::Fixture("sample_image.sh", "sample.img"), sample);
  LoopDevice loop(sample);
  if (loop.path().empty() || !fs::exists(loop.path() + "p1")) GTEST_SKIP() << "needs root and loop partitions";

  CliRun run = Cli("scan " + loop.path() + " --mode deleted");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "mode deleted cannot scan " + loop.path() + ": it reads volumes only")) << run.output;
  EXPECT_FALSE(Has(run.output, "sectors scanned")) << run.output;
  run = Cli("recover " + loop.path() + " --mode deleted --to " + Quoted(dir / "out"));
  EXPECT_EQ(run.status, 1) << run.output;

  // A folder on one partition of the disk being recovered, and the disk's
  // image scanned while a file system from it is mounted.
  const fs::path mount = dir / "mnt";
  fs::create_directories(mount);
  std::string mounted;
  if (test::RunCommand("ntfs-3g " + loop.path() + "p2 " + Quoted(mount), &mounted) != 0)
    GTEST_SKIP() << "cannot mount: " << mounted;
  run = Cli("recover " + loop.path() + "p1 --to " + Quoted(mount / "saved"));
  const CliRun fromImage = Cli("recover " + Quoted(sample) + " --to " + Quoted(mount / "saved"));
  test::RunCommand("umount " + Quoted(mount));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "lies on the device being recovered")) << run.output;
  EXPECT_EQ(fromImage.status, 1) << fromImage.output;
  EXPECT_TRUE(Has(fromImage.output, "lies on the device being recovered")) << fromImage.output;
  EXPECT_FALSE(Has(run.output + fromImage.output, "found:")) << "refused before scanning";
}

TEST(CliRecover, HelpDescribesTheCommand) {
  const CliRun run = Cli("recover --help");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Has(run.output, "usage: vorsa-cli recover SOURCE --to DIR")) << run.output;
  EXPECT_TRUE(Has(Cli("--help").output, "recover")) << "listed among the commands";
}

}  // namespace
}  // namespace vorsa
