// The commands that read a device, run against sources that fail, shrink or
// never answer: every failed read is counted, an early end is named and
// fails the command, and nothing waits forever.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/faulty_file.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using test::CliRun;
using test::Quoted;

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(CliFaultySource, EveryFailedReadIsCountedAndASourceThatShrinksFailsTheCommand) {
  struct Run {
    std::string command;
    int status;
    std::vector<std::string> says;
  };
  struct Case {
    std::string fault;
    uint64_t size;
    std::string faults;
    std::vector<Run> runs;
  };
  const Case cases[] = {
      // One 5 MiB chunk, shorter than a scan's 8 MiB: every sector but the
      // bad one is read around it.
      {"a bad sector in the last, short chunk",
       5 << 20,
       "--fail 3000:1",
       {{"sweep", 0, {"sectors read: 10239 ", "sectors unread, scanned as zeros: 1 (", "(512(B) could not be read)"}},
        {"scan", 0, {"sectors unread, scanned as zeros: 1 (", "(512(B) could not be read)"}}}},
      // Five chunks, cut to three and three quarters after the first read.
      {"a file truncated while it is read",
       40 << 20,
       "--shrink-to " + std::to_string(30 << 20),
       {{"sweep",
         1,
         {"sectors read: 61440 ", "failed reads: 0 of 4",
          "The source ended at sector 61440 instead of sector 81920", "sweep stopped before the end"}},
        {"scan",
         1,
         {"failed reads: 0 of 4", "The source ended at sector 61440 instead of sector 81920",
          "scan stopped before the end"}}}},
  };
  for (const Case& c : cases) {
    for (const Run& r : c.runs) {
      test::FaultyFile file(c.size, c.faults);  // afresh: a shrunk file stays shrunk
      if (!file.mounted()) GTEST_SKIP() << "no FUSE file here: " << file.why();
      const CliRun run = test::RunCli(r.command + " " + Quoted(file.path()));
      const std::string context = r.command + ", " + c.fault + "\n" + run.output;
      EXPECT_EQ(run.status, r.status) << context;
      for (const std::string& text : r.says) EXPECT_TRUE(Has(run.output, text)) << context;
      EXPECT_FALSE(Has(run.output, "cable")) << context;  // an image file has no cable to check
    }
  }
}

// A picture 1.5 MiB past bad sectors of its 8 MiB chunk: the scan reads
// around them, whether they are one or a run that sends the chunk to the end
// of the scan, and the picture comes back whole.
TEST(CliFaultySource, AFileBesideBadSectorsInItsChunkIsRecoveredWhole) {
  constexpr uint64_t kImageBytes = 16 << 20;
  constexpr size_t kPictureAt = 4096 * 512;
  // A 64 x 64 picture of 24-bit pixels, its header naming its size.
  constexpr uint32_t kPixels = 64 * 64 * 3;
  std::vector<uint8_t> picture(54 + kPixels);
  auto le32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) picture[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  picture[0] = 'B';
  picture[1] = 'M';
  le32(2, static_cast<uint32_t>(picture.size()));
  le32(10, 54);
  le32(14, 40);
  le32(18, 64);
  le32(22, 64);
  picture[26] = 1;
  picture[28] = 24;
  le32(34, kPixels);
  for (uint32_t i = 0; i < kPixels; ++i) picture[54 + i] = static_cast<uint8_t>(i * 7 + i / 192);
  test::TempDir dir;
  std::vector<uint8_t> image(kImageBytes);
  std::copy(picture.begin(), picture.end(), image.begin() + kPictureAt);
  test::WriteFile(dir / "disk.img", image);

  struct Case {
    std::string fault;
    std::string faults;
    std::string unread;
  };
  const Case cases[] = {
      {"one bad sector", "--fail 1000:1", "sectors unread, scanned as zeros: 1 ("},
      {"a run of bad sectors", "--fail 1000:40", "sectors unread, scanned as zeros: 40 ("},
  };
  for (const Case& c : cases) {
    test::FaultyFile file(kImageBytes, "--image " + Quoted(dir / "disk.img") + " " + c.faults);
    if (!file.mounted()) GTEST_SKIP() << "no FUSE file here: " << file.why();
    const CliRun scan = test::RunCli("scan " + Quoted(file.path()));
    EXPECT_EQ(scan.status, 0) << c.fault << "\n" << scan.output;
    EXPECT_TRUE(Has(scan.output, c.unread)) << c.fault << "\n" << scan.output;

    const auto to = dir / ("saved " + c.fault);
    const CliRun recover = test::RunCli("recover " + Quoted(file.path()) + " --to " + Quoted(to));
    EXPECT_EQ(recover.status, 0) << c.fault << "\n" << recover.output;
    bool whole = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(to))
      if (entry.is_regular_file() && test::ReadFile(entry.path()) == picture) whole = true;
    EXPECT_TRUE(whole) << c.fault << "\n" << recover.output;
  }
}

TEST(CliFaultySource, AFifoIsRefusedAtOnce) {
  test::TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string command : {"sweep", "scan", "identify"}) {
    // Nothing ever writes to the FIFO: a command that opened it and waited is ended by timeout.
    CliRun run;
    run.status = test::RunCommand("timeout 20 '" + std::string(VORSA_CLI) + "' " + command + " " + Quoted(fifo),
                                  &run.output);
    EXPECT_EQ(run.status, 1) << command << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, "pipe")) << command << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, "is a FIFO (named pipe)")) << command << "\n" << run.output;
  }
}

}  // namespace
}  // namespace vorsa
