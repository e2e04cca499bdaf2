// vorsa-cli on a disk image whose partition table is gone: the deep scan
// finds the volumes by their boot sectors while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

class CliDeepScan : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path disk = test::Fixture("deep_scan_disk.sh", "deep_scan_disk");
    std::vector<uint8_t> bytes = test::ReadFile(disk / "disk.img");
    ASSERT_FALSE(bytes.empty());
    std::fill_n(bytes.begin(), 512, 0);
    image_ = dir_ / "zeroed.img";
    test::WriteFile(image_, bytes);
    files_ = disk / "files.tsv";
  }

  test::TempDir dir_;
  fs::path image_;
  fs::path files_;
};

TEST_F(CliDeepScan, ListFindsTheVolumesOfAZeroedTableWithTheirFiles) {
  const std::vector<uint8_t> before = test::ReadFile(image_);
  const test::CliRun run = test::RunCli("list " + test::Quoted(image_));
  ASSERT_EQ(run.status, 0) << run.output;
  // The fixture notes a file again when it deletes it: the last state counts.
  std::map<std::pair<std::string, std::string>, std::string> states;
  std::ifstream files(files_);
  std::string line;
  while (std::getline(files, line)) {
    std::istringstream fields(line);
    std::string volume, state, path;
    std::getline(fields, volume, '\t');
    std::getline(fields, state, '\t');
    std::getline(fields, path);
    states[{volume, path}] = state;
  }
  size_t checked = 0;
  for (const auto& [file, state] : states) {
    const auto& [volume, path] = file;
    // FAT16 is left to the reconstruction after the scan; a deleted FAT
    // entry has lost its first character.
    if (volume == "fat16" || (state == "deleted" && volume.starts_with("fat"))) continue;
    EXPECT_TRUE(Has(run.output, "  " + path + "\n")) << volume << " " << state << " " << path << "\n" << run.output;
    ++checked;
  }
  EXPECT_GT(checked, 100u);
  EXPECT_TRUE(test::ReadFile(image_) == before);
}

TEST_F(CliDeepScan, ScanPrintsTheKindsAndThePartitionsFoundAndWritesTheHits) {
  const fs::path hits = dir_ / "hits.jsonl";
  const test::CliRun run = test::RunCli("scan " + test::Quoted(image_) + " --mode deep --hits " + test::Quoted(hits));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "  223 NTFS DBR: 2\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "  228 FAT32 DBR: 2\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "  233 EXFAT DBR: 2\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "  224 FILE RECORD: 0\n")) << "the records of the MFT parsed are not kept";
  EXPECT_TRUE(Has(run.output, "partitions found during the scan: 3\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "  NTFS at sector 2048, 49151 sectors, label \"Deep NTFS\": parsed")) << run.output;
  EXPECT_TRUE(Has(run.output, "  FAT32 at sector 51200, ")) << run.output;
  EXPECT_TRUE(Has(run.output, "  exFAT at sector 126976, ")) << run.output;

  std::ifstream lines(hits);
  std::string line;
  size_t count = 0;
  bool ntfsBoot = false;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    ntfsBoot |= line.starts_with("{\"kind\":223,\"name\":\"NTFS DBR\",\"sector\":2048,\"summary\":\"49151 sectors");
  }
  EXPECT_TRUE(ntfsBoot);
  const size_t stored = run.output.find("hits stored: ");
  ASSERT_NE(stored, std::string::npos);
  EXPECT_EQ(std::to_string(count), run.output.substr(stored + 13, run.output.find('\n', stored) - stored - 13));
}

}  // namespace
}  // namespace vorsa
