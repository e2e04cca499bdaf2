// vorsa-cli clone, run as a user would, against files served over FUSE that
// fail and stall chosen sectors: what ends up in the image and the map, the
// map read by ddrescuelog, and a clone stopped with Ctrl-C and started again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/faulty_file.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::Quoted;

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

struct Area {
  uint64_t pos, size;
  char status;
};

// The areas of a map written by the clone (its own lines only: "0x... 0x... c").
std::vector<Area> MapAreas(const fs::path& map) {
  std::ifstream in(map);
  std::vector<Area> areas;
  std::string line;
  bool statusLine = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (std::exchange(statusLine, false)) continue;
    std::istringstream fields(line);
    std::string pos, size;
    char status = 0;
    fields >> pos >> size >> status;
    areas.push_back({std::stoull(pos, nullptr, 16), std::stoull(size, nullptr, 16), status});
  }
  return areas;
}

std::set<uint64_t> SectorsOf(const std::vector<Area>& areas, char status) {
  std::set<uint64_t> sectors;
  for (const Area& area : areas)
    if (area.status == status)
      for (uint64_t s = area.pos / 512; s < (area.pos + area.size) / 512; ++s) sectors.insert(s);
  return sectors;
}

// The faulty file's bytes: each sector holds the low byte of its number.
void ExpectImage(const fs::path& image, uint64_t size, const std::set<uint64_t>& zeroSectors) {
  const std::vector<uint8_t> got = test::ReadFile(image);
  ASSERT_EQ(got.size(), size);
  for (uint64_t s = 0; s < size / 512; ++s) {
    const uint8_t want = zeroSectors.contains(s) ? 0 : static_cast<uint8_t>(s & 0xFF);
    for (uint64_t i = s * 512; i < s * 512 + 512; ++i)
      ASSERT_EQ(got[i], want) << "sector " << s << (zeroSectors.contains(s) ? ", which failed," : "") << " byte "
                              << i - s * 512;
  }
}

// The clone remembers its image's path in the user's data folder: here, the
// test's own.
class CliClone : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (data_ / "data").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

 private:
  test::TempDir data_;
};

TEST_F(CliClone, OnlyTheSectorsThatFailOrHangStayZeroAndTheMapListsExactlyThem) {
  // Five stalling sectors in a row: the fifth read finds four still stuck in
  // the device, which then counts as hung, and the clone waits for it
  // instead of calling sectors bad that were never read.
  test::FaultyFile file(40 << 20, "--fail 3000:1 --fail 20000:3 --stall 9000:5 --stall 30000:1 --stall-seconds 1");
  if (!file.mounted()) GTEST_SKIP() << "no FUSE file here: " << file.why();
  test::TempDir dir;
  const fs::path image = dir / "clone.img";
  const auto started = std::chrono::steady_clock::now();
  // As an unattended run logs it: stderr is no terminal, a line at each change.
  CliRun run;
  run.status = test::RunCommand("VORSA_PROGRESS_SECONDS=0 '" + std::string(VORSA_CLI) + "' clone " +
                                    Quoted(file.path()) + " --to " + Quoted(image) +
                                    " --deadline 0.2 --retries 1 --reverse",
                                &run.output);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(run.status, 0) << run.output;
  // Lines of their own; the first may open the log when nothing came before.
  const std::string log = "\n" + run.output;
  EXPECT_TRUE(Has(log, "\ncopying 8 MiB chunks: rescued ")) << run.output;
  EXPECT_TRUE(Has(log, "\nretrying bad sectors, pass 1: rescued ")) << run.output;
  EXPECT_FALSE(Has(run.output, "\033")) << "no terminal codes in a log";
  EXPECT_TRUE(Has(run.output, "bad sectors: 10 (5120 bytes)")) << run.output;
  EXPECT_TRUE(Has(run.output, "10 bad sectors")) << run.output;
  // Each hanging read ended at its deadline: the stalls alone would take
  // far longer if every read waited for them.
  EXPECT_LT(seconds, 60) << run.output;

  const std::set<uint64_t> bad = {3000, 9000, 9001, 9002, 9003, 9004, 20000, 20001, 20002, 30000};
  ExpectImage(image, 40 << 20, bad);
  const fs::path map = image.string() + ".map";
  const std::vector<Area> areas = MapAreas(map);
  EXPECT_EQ(SectorsOf(areas, '-'), bad);
  EXPECT_EQ(SectorsOf(areas, '+').size(), (40 << 20) / 512 - bad.size());

  // ddrescue's own tool reads the map and finds the same bad sectors.
  std::string summary, listed;
  ASSERT_EQ(test::RunCommand("ddrescuelog -t " + Quoted(map), &summary), 0) << summary;
  EXPECT_TRUE(Has(summary, "bad-sector:     5120 B,  in      4 area(s)")) << summary;
  ASSERT_EQ(test::RunCommand("ddrescuelog -b512 -l- " + Quoted(map), &listed), 0) << listed;
  EXPECT_EQ(listed, "3000\n9000\n9001\n9002\n9003\n9004\n20000\n20001\n20002\n30000\n");
}

TEST_F(CliClone, CtrlCLeavesAMapThatTheSameCommandGoesOnFromWithoutReadingACopiedAreaAgain) {
  test::TempDir dir;
  const fs::path log = dir / "reads.log";
  // A read of sector 50000 answers after two seconds: time to stop the
  // clone while it waits there.
  test::FaultyFile file(80 << 20, "--stall 50000:1 --stall-seconds 2 --fail 100000:2 --log " + Quoted(log));
  if (!file.mounted()) GTEST_SKIP() << "no FUSE file here: " << file.why();
  const fs::path image = dir / "clone.img";
  const fs::path map = dir / "clone.map";
  const std::string command = "clone " + Quoted(file.path()) + " --to " + Quoted(image) + " --map " + Quoted(map);

  std::string pid;
  // In the background, holding none of the pipe RunCommand reads to its end.
  ASSERT_EQ(test::RunCommand("('" + std::string(VORSA_CLI) + "' " + command + " > " + Quoted(dir / "out") +
                                 " 2>&1; echo $? > " + Quoted(dir / "status") + ") > /dev/null 2>&1 & echo $!",
                             &pid),
            0);
  // The shell's child is the command: signal it once the stalling read came.
  auto stalled = [&] {
    std::ifstream in(log);
    uint64_t offset = 0, length = 0;
    while (in >> offset >> length)
      if (offset <= 50000 * 512 && 50000 * 512 < offset + length) return true;
    return false;
  };
  for (int i = 0; i < 300 && !stalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(stalled());
  test::RunCommand("pkill -INT -P " + pid);
  for (int i = 0; i < 600 && !fs::exists(dir / "status"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string output;
  test::RunCommand("cat " + Quoted(dir / "out") + " " + Quoted(dir / "status"), &output);
  ASSERT_TRUE(Has(output, "\n130\n")) << output;
  EXPECT_TRUE(Has(output, "clone stopped before the end; run the same command again")) << output;

  const std::vector<Area> stopped = MapAreas(map);
  ASSERT_GE(stopped.size(), 2u);
  EXPECT_EQ(stopped.front().status, '+');
  EXPECT_EQ(stopped.back().status, '?');
  fs::remove(log);

  const CliRun again = test::RunCli(command);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(Has(again.output, "going on from the map")) << again.output;
  ExpectImage(image, 80 << 20, {100000, 100001});
  // No read of the second run touched an area the first had copied.
  std::ifstream in(log);
  uint64_t offset = 0, length = 0, reads = 0;
  while (in >> offset >> length) {
    ++reads;
    for (const Area& area : stopped)
      if (area.status == '+')
        EXPECT_FALSE(offset < area.pos + area.size && area.pos < offset + length)
            << "read of " << length << " at " << offset << " went over a copied area";
  }
  EXPECT_GT(reads, 0u);
}

TEST_F(CliClone, BadArgumentsAndAnImageWithoutItsMapAreRefused) {
  test::TempDir dir;
  const fs::path source = dir / "source.img";
  test::WriteFile(source, std::vector<uint8_t>(4096, 7));
  const std::string src = Quoted(source);
  const std::string to = " --to " + Quoted(dir / "clone.img");
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"clone " + src, 2, "no --to IMAGE given"},
      {"clone " + src + to + " --retries many", 2, "--retries takes a number of passes, not 'many'"},
      {"clone " + src + to + " --deadline 0", 2, "--deadline takes seconds above 0"},
      {"clone " + src + to + " --range 4:5", 2, "--range 4:5 lies outside"},
      {"clone " + src + to + " --force", 2, "unknown option '--force'"},
      {"clone " + Quoted(dir / "missing.img") + to, 1, "missing.img: No such file or directory"},
  };
  for (const Case& c : cases) {
    const CliRun run = test::RunCli(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << c.args << "\n" << run.output;
  }

  test::WriteFile(dir / "old.img", {'o', 'l', 'd'});
  const CliRun run = test::RunCli("clone " + src + " --to " + Quoted(dir / "old.img"));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "old.img exists and no map of it was found")) << run.output;
  EXPECT_EQ(test::ReadFile(dir / "old.img"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(dir / "old.img.map"));

  // A folder is named as the place of the image: the message says which
  // file to name, not that the folder should go.
  fs::create_directories(dir / "images");
  const CliRun folder = test::RunCli("clone " + src + " --to " + Quoted(dir / "images"));
  EXPECT_EQ(folder.status, 1) << folder.output;
  EXPECT_TRUE(Has(folder.output, "images is a folder: --to names the image file to write, such as " +
                                     (dir / "images/source.img").string()))
      << folder.output;
  EXPECT_FALSE(Has(folder.output, "remove")) << folder.output;
  EXPECT_TRUE(fs::is_empty(dir / "images"));
}

}  // namespace
}  // namespace vorsa
