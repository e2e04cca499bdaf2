// vorsa-cli scan, run as a user would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/partition_images.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Runs the CLI with the given argument string through test::RunCli, moves the captured output into
// *output and returns the exit status, so each test can check the status and still print the
// output when a check fails.
int Cli(const std::string& args, std::string* output) {
  test::CliRun run = test::RunCli(args);
  *output = std::move(run.output);
  return run.status;
}

// A plain substring test; the checks below end a field with a space or a second number, so
// "sectors scanned: N of N " cannot match a longer count.
bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(CliScan, ScansASampleDiskToTheEndAndLeavesItUnchanged) {
  const fs::path sample = test::Fixture("sample_image.sh", "sample.img");
  const std::vector<uint8_t> before = test::ReadFile(sample);
  // The image is counted in 512-byte sectors; a scan that reached the end prints this number
  // twice, as sectors scanned and as the total.
  const std::string sectors = std::to_string(before.size() / 512);
  std::string output;
  EXPECT_EQ(Cli("scan '" + sample.string() + "' --mode deleted", &output), 0) << output;
  EXPECT_TRUE(Has(output, "mode: deep")) << output;  // an image is always deep scanned
  EXPECT_TRUE(Has(output, "sectors scanned: " + sectors + " of " + sectors + " ")) << output;
  EXPECT_TRUE(Has(output, "failed reads: 0 of ")) << output;
  // Comparing every byte with the copy taken before the scan shows the scan wrote nothing to its
  // source.
  EXPECT_TRUE(test::ReadFile(sample) == before);
}

TEST(CliScan, ScansALoopDeviceAndItsPartitionAsAVolume) {
  const fs::path sample = test::Fixture("sample_image.sh", "sample.img");
  std::string loop;
  // Needs root: -r attaches read-only, -P asks for partition nodes, and --show prints the device
  // name the rest of the test uses.
  if (::geteuid() != 0 || test::RunCommand("losetup -f --show -r -P '" + sample.string() + "'", &loop) != 0)
    GTEST_SKIP() << "no loop devices here: " << loop;
  // Drops the newline that ends losetup's output, so the name can be joined with "p1".
  loop.erase(loop.find_last_not_of("\n") + 1);
  // Some kernels do not read the partition table on attach.
  if (!fs::exists(loop + "p1")) test::RunCommand("partx -a " + loop);
  std::string whole, partition;
  const int wholeStatus = Cli("scan " + loop, &whole);
  // -1 marks that no partition node appeared, which the checks below turn into a skip rather than
  // a failure.
  const int partitionStatus = fs::exists(loop + "p1") ? Cli("scan " + loop + "p1", &partition) : -1;
  // Detaches before any check, so the skip below and any failed expectation still leave no loop
  // device attached.
  test::RunCommand("partx -d " + loop + "; losetup -d " + loop);

  EXPECT_EQ(wholeStatus, 0) << whole;
  const std::string sectors = std::to_string(fs::file_size(sample) / 512);
  EXPECT_TRUE(Has(whole, "sectors scanned: " + sectors + " of " + sectors + " ")) << whole;
  if (partitionStatus == -1) GTEST_SKIP() << "the partitions of " << loop << " did not appear";
  EXPECT_EQ(partitionStatus, 0) << partition;
  EXPECT_TRUE(Has(partition, "sectors scanned: 81920 of 81920 ")) << partition;  // the FAT32 partition only
}

TEST(CliScan, AnImagesPartitionsAreKnownAndOneCanBeScannedForDeletedFiles) {
  const fs::path image = test::TableImage("mbr.img");
  const std::vector<uint8_t> before = test::ReadFile(image);
  std::string whole, one;
  EXPECT_EQ(Cli("scan '" + image.string() + "' --mode deleted", &whole), 0) << whole;
  EXPECT_TRUE(Has(whole, "mode deleted reads the free space of one volume; pick a partition with --partition N"))
      << whole;
  EXPECT_TRUE(Has(whole, "mode: deep")) << whole;
  EXPECT_TRUE(Has(whole, "partitions: 6 known, ")) << whole;

  EXPECT_EQ(Cli("scan '" + image.string() + "' --partition 6 --mode deleted", &one), 0) << one;
  EXPECT_TRUE(Has(one, "mode: deleted")) << one;
  EXPECT_TRUE(Has(one, "partitions: 1 known, ")) << one;
  EXPECT_TRUE(test::ReadFile(image) == before);
}

TEST(CliScan, ALoopDeviceWithoutPartitionNodesHasItsTablesPartitions) {
  const fs::path image = test::TableImage("mbr.img");
  std::string loop;
  if (::geteuid() != 0 || test::RunCommand("losetup -f --show -r '" + image.string() + "'", &loop) != 0)
    GTEST_SKIP() << "no loop devices here: " << loop;
  loop.erase(loop.find_last_not_of("\n") + 1);
  std::string whole, one;
  const int wholeStatus = Cli("scan " + loop, &whole);
  // Without -P there are no partition nodes, so --partition 5 must be found from the table read
  // off the device itself.
  const int oneStatus = Cli("scan " + loop + " --partition 5 --mode recycle", &one);
  test::RunCommand("losetup -d " + loop);
  EXPECT_EQ(wholeStatus, 0) << whole;
  EXPECT_TRUE(Has(whole, "partitions: 6 known, ")) << whole;
  EXPECT_EQ(oneStatus, 0) << one;
  EXPECT_TRUE(Has(one, "mode: recycle")) << one;
}

TEST(CliScan, CtrlCStopsCleanly) {
  test::TempDir dir;
  const fs::path big = dir / "big.img";
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 64LL keeps the shift in 64 bits; 64 << 30 in a plain int would overflow.
    ASSERT_EQ(::ftruncate(fd, 64LL << 30), 0);  // sparse: long to scan, nothing on disk
    ::close(fd);
  }
  std::string output;
  // timeout sends SIGINT after one second, --foreground lets the CLI receive it as from a
  // terminal, and --preserve-status passes on the CLI's own status; 130 is 128 plus SIGINT's
  // number 2.
  const int status = test::RunCommand("timeout --foreground --preserve-status -s INT 1 '" + std::string(VORSA_CLI) + "' scan '" + big.string() + "'",
                                      &output);
  EXPECT_EQ(status, 130) << output;
  EXPECT_TRUE(Has(output, "scan stopped before the end")) << output;
  // Even a stopped scan still prints how many sectors it reached.
  EXPECT_TRUE(Has(output, "sectors scanned: ")) << output;
}

TEST(CliScan, RejectsBadArguments) {
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"scan", "no SOURCE given"},
      {"scan /tmp --mode 9", "unknown --mode '9'"},
      {"scan /tmp --mode", "--mode needs a value"},
      {"scan /tmp --partition one", "--partition takes a partition number, not 'one'"},
      {"scan /tmp --partition -1", "--partition takes a partition number, not '-1'"},
  };
  for (const Case& c : cases) {
    std::string output;
    // Every malformed command line exits with status 2.
    EXPECT_EQ(Cli(c.args, &output), 2) << c.args;
    EXPECT_TRUE(Has(output, c.says)) << c.args << "\n" << output;
  }
  std::string output;
  // A source that cannot be opened exits with 1, not 2, and the message carries the system's error
  // text.
  EXPECT_EQ(Cli("scan /nonexistent.img", &output), 1);
  EXPECT_TRUE(Has(output, "/nonexistent.img: No such file or directory")) << output;
  EXPECT_EQ(Cli("scan '" + test::TableImage("mbr.img").string() + "' --partition 2", &output), 1);
  // The message lists the partition numbers the table does have, gaps included, so a user can pick
  // one that exists.
  EXPECT_TRUE(Has(output, "mbr.img: has no partition 2 (it has 1, 3, 5, 6, 7, 8)")) << output;
}

}  // namespace
}  // namespace vorsa
