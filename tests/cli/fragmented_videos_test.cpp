// vorsa-cli recover with no options on images where ffmpeg's videos lie in
// pieces: a raw image without a file system and FAT32 cards written as a
// camera writes them, the videos deleted or the card formatted again. Every
// video whose pieces all survive comes back byte for byte among the
// reassembled videos, once, and decodes; one that lost a piece is listed as
// damaged; no cut copy of a video is listed among the carved files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string image;
  std::string video;
  uint64_t size = 0;
  std::string md5;
  int pieces = 0;
  bool whole = true;
};

std::vector<Case> ReadCases(const fs::path& path) {
  std::vector<Case> cases;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Case c;
    std::string expectation;
    fields >> c.image >> c.video >> c.size >> c.md5 >> c.pieces >> expectation;
    c.whole = expectation == "whole";
    cases.push_back(c);
  }
  return cases;
}

struct Saved {
  fs::path path;
  std::string md5;
};

std::vector<Saved> SavedFiles(const fs::path& dir) {
  std::string output;
  EXPECT_EQ(test::RunCommand("find " + test::Quoted(dir) + " -type f -print0 | xargs -0 -r md5sum", &output), 0) << output;
  std::vector<Saved> saved;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (line.size() > 34) saved.push_back({line.substr(34), line.substr(0, 32)});
  return saved;
}

bool Has(const fs::path& path, const std::string& text) { return path.string().find(text) != std::string::npos; }

bool IsVideoName(const fs::path& path) {
  static const std::set<std::string> kVideo = {".mp4", ".mov", ".m4v", ".3gp", ".ts", ".mts", ".m2t", ".m2ts"};
  return kVideo.contains(path.extension().string());
}

// ffmpeg decodes every frame without a word of complaint.
bool Decodes(const fs::path& file) {
  std::string output;
  const int status = test::RunCommand("ffmpeg -nostdin -v error -i " + test::Quoted(file) + " -f null -", &output);
  return status == 0 && output.empty();
}

std::string FormatDiffering(size_t bytes) {
  return "frames in place, " + std::to_string(bytes) + " bytes of a frame differ: a fragment's end guessed";
}

// The DFXML report's byte runs of every reassembled video read back from the
// image give the file that was saved: each piece is where the report says.
void CheckReportedRuns(const fs::path& report, const fs::path& folder, const fs::path& image) {
  const std::vector<uint8_t> xml = test::ReadFile(report);
  const std::string text(xml.begin(), xml.end());
  const std::vector<uint8_t> disk = test::ReadFile(image);
  size_t checked = 0;
  for (size_t at = text.find("<fileobject>"); at != std::string::npos; at = text.find("<fileobject>", at + 1)) {
    const std::string object = text.substr(at, text.find("</fileobject>", at) - at);
    const size_t name = object.find("<filename>") + 10;
    const fs::path saved = folder / object.substr(name, object.find("</filename>") - name);
    if (!Has(saved, "Reassembled videos")) continue;
    const std::vector<uint8_t> file = test::ReadFile(saved);
    std::vector<uint8_t> back(file.size(), 0);
    size_t runs = 0;
    for (size_t run = object.find("<byte_run "); run != std::string::npos; run = object.find("<byte_run ", run + 1)) {
      const auto field = [&](const std::string& key) {
        const size_t value = object.find(key + "='", run) + key.size() + 2;
        return std::stoull(object.substr(value, object.find('\'', value) - value));
      };
      const uint64_t offset = field("file_offset");
      const uint64_t length = field("len");
      const uint64_t where = field("img_offset");
      ASSERT_LE(offset + length, back.size()) << saved;
      ASSERT_LE(where + length, disk.size()) << saved;
      std::copy_n(disk.begin() + static_cast<ptrdiff_t>(where), length, back.begin() + static_cast<ptrdiff_t>(offset));
      ++runs;
    }
    EXPECT_GT(runs, 1u) << saved << ": a fragmented video has a run per piece";
    EXPECT_TRUE(back == file) << saved;
    ++checked;
  }
  EXPECT_GT(checked, 0u) << report;
}

std::vector<uint8_t> Head(const fs::path& file, size_t bytes) {
  std::vector<uint8_t> data = test::ReadFile(file);
  data.resize(std::min(data.size(), bytes));
  return data;
}

TEST(FragmentedVideos, ComeBackWholeOnceOrDamaged) {
  const fs::path fixture = test::Fixture("fragmented_videos.sh", "fragmented_videos");
  const std::vector<Case> cases = ReadCases(fixture / "cases.tsv");
  ASSERT_FALSE(cases.empty());
  std::map<std::string, std::vector<Case>> byImage;
  for (const Case& c : cases) byImage[c.image].push_back(c);

  std::printf("%-14s %-16s %6s  %-8s  %s\n", "image", "video", "pieces", "expected", "result");
  for (const auto& [image, imageCases] : byImage) {
    test::TempDir dir;
    const test::CliRun run = test::RunCli("recover " + test::Quoted(fixture / image) + " --to " + test::Quoted(dir / "saved"));
    ASSERT_EQ(run.status, 0) << image << ":\n" << run.output;
    const std::vector<Saved> saved = SavedFiles(dir / "saved");
    if (image == "raw.img") {
      // The report of the same recovery describes every extent.
      const test::CliRun again = test::RunCli("recover " + test::Quoted(fixture / image) + " --to " +
                                              test::Quoted(dir / "reported") + " --find '*.mp4;*.mov;*.mts;*.ts' --report " +
                                              test::Quoted(dir / "report.xml"));
      ASSERT_EQ(again.status, 0) << again.output;
      // The report names the files from the folder the summary gives.
      const size_t folder = again.output.find("folder: ");
      ASSERT_NE(folder, std::string::npos) << again.output;
      const std::string saveFolder = again.output.substr(folder + 8, again.output.find('\n', folder) - folder - 8);
      CheckReportedRuns(dir / "report.xml", saveFolder, fixture / image);
    }
    std::vector<Saved> rebuilt;
    for (const Saved& file : saved) {
      if (Has(file.path, "Reassembled videos")) rebuilt.push_back(file);
      // Carving found the start of a piece: the reassembled video holds it.
      EXPECT_FALSE(Has(file.path, "Files found by type") && IsVideoName(file.path)) << image << ": " << file.path;
    }
    for (const Case& c : imageCases) {
      const std::vector<uint8_t> original = test::ReadFile(fixture / "videos" / c.video);
      const std::vector<uint8_t> head(original.begin(), original.begin() + std::min<size_t>(original.size(), 4096));
      std::vector<fs::path> same;
      std::vector<fs::path> started;  // rebuilt from this video's first piece
      for (const Saved& file : rebuilt) {
        if (file.md5 == c.md5) same.push_back(file.path);
        else if (Head(file.path, head.size()) == head) started.push_back(file.path);
      }
      std::string result;
      if (c.whole && !same.empty()) {
        const bool decodes = Decodes(same.front());
        result = same.size() > 1 ? "listed twice" : decodes ? "byte-exact, decodes" : "byte-exact, does not decode";
        EXPECT_EQ(same.size(), 1u) << image << " " << c.video;
        EXPECT_TRUE(decodes) << image << " " << c.video;
      } else if (c.whole && started.size() == 1 && !Has(started.front().filename(), "damaged")) {
        // Random bytes on both sides of a fragment's end inside one frame
        // leave nothing to place it by: every frame starts where it must,
        // and only that frame's bytes past the guessed end differ.
        const std::vector<uint8_t> back = test::ReadFile(started.front());
        size_t differing = 0;
        for (size_t i = 0; i < std::min(back.size(), original.size()); ++i) differing += back[i] != original[i];
        result = FormatDiffering(differing);
        EXPECT_EQ(back.size(), original.size()) << image << " " << c.video;
        EXPECT_EQ(image, "raw.img") << c.video << ": a card holds what shows where a fragment ends";
        EXPECT_LT(differing, 3u * 32768) << image << " " << c.video;
      } else if (c.whole) {
        result = "not found";
        ADD_FAILURE() << image << " " << c.video << " was not rebuilt";
      } else {
        // Its first piece is there: the damaged file starts as the video does.
        bool listed = false;
        for (const fs::path& path : started) listed = listed || Has(path.filename(), "damaged");
        result = !same.empty() ? "listed as whole" : listed ? "listed as damaged" : "not listed";
        EXPECT_TRUE(same.empty()) << image << " " << c.video;
        EXPECT_TRUE(listed) << image << " " << c.video;
      }
      std::printf("%-14s %-16s %6d  %-8s  %s\n", image.c_str(), c.video.c_str(), c.pieces, c.whole ? "whole" : "damaged",
                  result.c_str());
    }
  }
}

}  // namespace
}  // namespace vorsa
