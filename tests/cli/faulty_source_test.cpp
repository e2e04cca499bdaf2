// The commands that read a device, run against sources that fail, shrink or
// never answer: every failed read is counted, an early end is named and
// fails the command, and nothing waits forever.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
      // One 5 MiB chunk, shorter than a scan's 8 MiB, read in 128 KiB pieces
      // as an image below 135 GiB is: eleven pieces come before the bad one.
      {"a bad sector in the last, short chunk",
       5 << 20,
       "--fail 3000:1",
       {{"sweep", 0, {"sectors read: 2816 ", "failed chunk reads: 1 of 1", "1 reads failed during the scan"}},
        {"scan", 0, {"failed chunk reads: 1 of 1", "1 reads failed during the scan"}}}},
      // Five chunks, cut to three and three quarters after the first read.
      {"a file truncated while it is read",
       40 << 20,
       "--shrink-to " + std::to_string(30 << 20),
       {{"sweep",
         1,
         {"sectors read: 61440 ", "failed chunk reads: 0 of 4",
          "The source ended at sector 61440 instead of sector 81920", "sweep stopped before the end"}},
        {"scan",
         1,
         {"failed chunk reads: 0 of 4", "The source ended at sector 61440 instead of sector 81920",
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
