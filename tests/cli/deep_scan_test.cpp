// vorsa-cli on a disk image whose partition table is gone: the deep scan
// finds the volumes by their boot sectors while it runs. A scan of such a
// disk stopped, saved and resumed ends as if it had never stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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


// What a scan leaves: every hit it stored, and every file `recover` writes
// with its bytes.
struct ScanResult {
  std::vector<std::string> hits;
  std::map<std::string, std::vector<uint8_t>> files;
};

std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::map<std::string, std::vector<uint8_t>> FilesUnder(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = test::ReadFile(entry.path());
  return files;
}

// A number printed after `label` in `output`.
uint64_t NumberAfter(const std::string& output, const std::string& label) {
  const size_t at = output.find(label);
  return at == std::string::npos ? UINT64_MAX : std::stoull(output.substr(at + label.size()));
}

// The disk with its table's second entry gone: its FAT32 volume is found
// again only by the scan, beside the volumes the table still lists; and
// files that only carving finds, three of them across the boundary of two
// chunks, where a stop leaves them waiting for the next chunk's bytes.
TEST(CliSavedScan, AScanStoppedSavedAndResumedInANewProcessEndsAsOneUninterruptedScan) {
  test::TempDir dir;
  std::vector<uint8_t> bytes = test::ReadFile(test::Fixture("deep_scan_disk.sh", "deep_scan_disk") / "disk.img");
  ASSERT_GT(bytes.size(), 0x1EEu);
  std::fill_n(bytes.begin() + 0x1CE, 16, 0);
  const fs::path samples = test::Fixture("file_samples.sh", "file_samples");
  const std::pair<const char*, uint64_t> planted[] = {
      {"tone.wav", 16370}, {"letter.docx", 81880}, {"clip.mp4", 147453}, {"picture.jpg", 161800}};
  for (const auto& [name, sector] : planted) {
    const std::vector<uint8_t> sample = test::ReadFile(samples / name);
    ASSERT_LE(sector * 512 + sample.size(), bytes.size()) << name;
    std::copy(sample.begin(), sample.end(), bytes.begin() + static_cast<ptrdiff_t>(sector * 512));
  }
  const fs::path image = dir / "disk.img";
  test::WriteFile(image, bytes);
  const uint64_t chunks = bytes.size() / (16384 * 512);
  // The index of the saves goes to the test's own folder.
  const std::string cli = "XDG_DATA_HOME=" + test::Quoted(dir / "data") + " '" VORSA_CLI "' ";
  const auto run = [&](const std::string& args) {
    std::string output;
    const int status = test::RunCommand(cli + args, &output);
    return std::pair(status, output);
  };
  const auto result = [&](const std::string& name, const std::string& resume, const std::string& scanOnly = "") {
    ScanResult found;
    const fs::path hits = dir / (name + ".jsonl");
    const auto [scanned, scanOutput] =
        run("scan " + test::Quoted(image) + resume + scanOnly + " --hits " + test::Quoted(hits));
    EXPECT_EQ(scanned, 0) << scanOutput;
    found.hits = Lines(hits);
    const fs::path folder = dir / name;
    const auto [recovered, recoverOutput] = run("recover " + test::Quoted(image) + resume + " --to " + test::Quoted(folder));
    EXPECT_EQ(recovered, 0) << recoverOutput;
    found.files = FilesUnder(folder);
    return std::pair(found, scanOutput);
  };
  const fs::path finished = dir / "finished.dat";
  const auto [whole, wholeOutput] = result("whole", "", " --save " + test::Quoted(finished));
  ASSERT_TRUE(Has(wholeOutput, ": docx 1, jpg 1, wav 1, mp4 1")) << wholeOutput;
  ASSERT_TRUE(Has(wholeOutput, "partitions found during the scan: 1\n")) << wholeOutput;
  ASSERT_GT(whole.files.size(), 100u);
  // A save of a finished scan reads nothing.
  const auto [again, againOutput] = run("scan " + test::Quoted(image) + " --resume " + test::Quoted(finished));
  EXPECT_EQ(again, 0) << againOutput;
  EXPECT_TRUE(Has(againOutput, "failed reads: 0 of 0\n")) << againOutput;

  for (const unsigned percent : {10u, 50u, 90u}) {
    SCOPED_TRACE(percent);
    const fs::path save = dir / ("stopped" + std::to_string(percent) + ".dat");
    const auto [stopped, stopOutput] =
        run("scan " + test::Quoted(image) + " --stop-at " + std::to_string(percent) + " --save " + test::Quoted(save));
    ASSERT_EQ(stopped, 0) << stopOutput;
    ASSERT_TRUE(Has(stopOutput, "scan saved to " + save.string())) << stopOutput;

    const auto [resumed, output] = result("resumed" + std::to_string(percent), " --resume " + test::Quoted(save));
    // The resumed scan reads only the chunks the save has not done.
    const size_t going = output.find("going on from the saved scan ");
    ASSERT_NE(going, std::string::npos) << output;
    const uint64_t savedDone = std::stoull(output.substr(output.find(": ", going) + 2));
    // The reader may have read ahead; the save holds what was handled.
    EXPECT_GE(savedDone, chunks * percent / 100);
    EXPECT_LT(savedDone, chunks);
    EXPECT_EQ(NumberAfter(output, "failed reads: 0 of "), chunks - savedDone) << output;
    EXPECT_EQ(resumed.hits, whole.hits);
    EXPECT_TRUE(resumed.files == whole.files) << resumed.files.size() << " files, not " << whole.files.size();
  }
  EXPECT_TRUE(test::ReadFile(image) == bytes);

  // A save cut short, or of another device, is refused with the reason.
  std::vector<uint8_t> cut = test::ReadFile(dir / "stopped50.dat");
  cut.resize(cut.size() - 3);
  test::WriteFile(dir / "cut.dat", cut);
  const fs::path other = test::Fixture("deep_scan_disk.sh", "deep_scan_disk") / "gpt.img";
  for (const auto& [source, save, reason] :
       {std::tuple(image, dir / "cut.dat", "the file ends inside it"),
        std::tuple(other, dir / "stopped50.dat", "the save was made of the image ")}) {
    const auto [refused, output] = run("scan " + test::Quoted(source) + " --resume " + test::Quoted(save));
    EXPECT_EQ(refused, 1) << output;
    EXPECT_TRUE(Has(output, "cannot go on from the saved scan ")) << output;
    EXPECT_TRUE(Has(output, reason)) << output;
  }

  // The saves are listed, oldest first; deleting one that the user saved
  // outside the save folder keeps its file.
  const auto [listed, list] = run("saves --json");
  EXPECT_EQ(listed, 0) << list;
  EXPECT_TRUE(Has(list, "\"number\": 4, ") && !Has(list, "\"number\": 5, ")) << list;
  EXPECT_TRUE(Has(list, "\"file\": \"" + finished.string() + "\"}")) << list;
  const auto [deleted, deleteOutput] = run("saves --delete 1");
  EXPECT_EQ(deleted, 0) << deleteOutput;
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_FALSE(Has(run("saves --json").second, finished.string()));
}

}  // namespace
}  // namespace vorsa
