// The commands that read a device, run against sources that fail, shrink or
// never answer: every failed read is counted, an early end is named and
// fails the command, and nothing waits forever.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using test::CliRun;
using test::Quoted;

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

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
