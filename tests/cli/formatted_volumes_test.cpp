// vorsa-cli on volumes that were formatted over or lost their start: the old
// files come back by name, in their folders, from the NTFS records, FAT and
// exFAT folders the format or the wipe left behind, in a catalogue that says it was rebuilt from fragments, and
// those stored in one piece are saved byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

constexpr char kRebuilt[] = "Rebuilt from fragments";

fs::path Volumes() { return test::Fixture("formatted_volumes.sh", "formatted_volumes"); }

std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Digest(const fs::path& path) {
  std::string output;
  test::RunCommand("sha256sum " + test::Quoted(path), &output);
  return output.substr(0, 64);
}

// The catalogue's section of a listing: from its "# ..." line to the next.
std::string Section(const std::string& listing, const std::string& marker) {
  const size_t at = listing.find(marker);
  if (at == std::string::npos) return {};
  const size_t end = listing.find("\n# ", at);
  return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Where a file written as "Album t/Part s/name" is listed: in the same
// folders from NTFS records and exFAT folders; from FAT folders below a
// numbered folder, the top folders' names having lived in the root the format
// wrote over. Files of FAT and exFAT folders are marked as read in one piece.
struct Case {
  const char* image;
  bool topRenamed;
  bool assumedContiguous;
};

std::string Below(const std::string& file, bool topRenamed) {
  return topRenamed ? file.substr(file.find('/') + 1) : file;
}

std::string ListedPath(const std::string& file, const Case& c) {
  return Below(file, c.topRenamed) + (c.assumedContiguous ? "  [assumed contiguous]" : "") + "\n";
}

fs::path SavedPath(const fs::path& folder, const std::string& file, bool topRenamed) {
  if (!topRenamed) return folder / file;
  for (const fs::directory_entry& top : fs::directory_iterator(folder))
    if (std::regex_match(top.path().filename().string(), std::regex(R"(Dir\d\d)")) &&
        fs::exists(top.path() / Below(file, true)))
      return top.path() / Below(file, true);
  return {};
}

TEST(CliFormattedVolumes, OldFilesComeBackFromTheMetadataLeftBehind) {
  const std::vector<std::string> files = Lines(Volumes() / "files.tsv");
  ASSERT_EQ(files.size(), 276u);
  const Case cases[] = {
      {"ntfs_quick.img", false, false}, {"ntfs_wiped.img", false, false}, {"fat_same.img", true, true},
      {"fat_other.img", true, true},    {"exfat_wiped.img", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const fs::path source = Volumes() / c.image;
    const std::string before = Digest(source);
    const test::CliRun list = test::RunCli("list " + test::Quoted(source));
    ASSERT_EQ(list.status, 0) << list.output;
    const std::string rebuilt = Section(list.output, kRebuilt);
    ASSERT_FALSE(rebuilt.empty()) << list.output;
    for (const std::string& file : files)
      EXPECT_NE(rebuilt.find(ListedPath(file, c)), std::string::npos) << file;

    test::TempDir out;
    const test::CliRun recover = test::RunCli("recover " + test::Quoted(source) + " --to " + test::Quoted(out.path()));
    ASSERT_EQ(recover.status, 0) << recover.output;
    fs::path folder;
    for (const fs::directory_entry& entry : fs::directory_iterator(out / "VorsaRecovered"))
      if (entry.path().filename().string().find(kRebuilt) != std::string::npos) folder = entry.path();
    ASSERT_FALSE(folder.empty()) << recover.output;
    // A fresh volume stores every file in one piece.
    for (const std::string& file : files) {
      const fs::path saved = SavedPath(folder, file, c.topRenamed);
      ASSERT_FALSE(saved.empty()) << file;
      EXPECT_EQ(test::ReadFile(saved), test::ReadFile(Volumes() / "files" / file)) << file;
    }
    EXPECT_EQ(Digest(source), before);
  }
}

// The folders and records of a volume that was read are its own: they make
// no second catalogue, also where the classifier meets them on the way.
TEST(CliFormattedVolumes, IntactVolumesAreNotRebuiltAgain) {
  for (const char* image : {"ntfs_intact.img", "exfat_intact.img"}) {
    SCOPED_TRACE(image);
    const test::CliRun list = test::RunCli("list " + test::Quoted(Volumes() / image));
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(list.output.find(kRebuilt), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("Album 5/Part 2/photo_52_14.bin\n"), std::string::npos);
  }
}

// --fs-only lists what the file system holds, as the scan lists it, and
// nothing only the rest of the volume shows: a quick format's old files stay
// unlisted, the new file system's are.
TEST(CliFormattedVolumes, FileSystemOnlyListingReadsNothingElse) {
  const test::CliRun intact = test::RunCli("list " + test::Quoted(Volumes() / "ntfs_intact.img") + " --fs-only");
  ASSERT_EQ(intact.status, 0) << intact.output;
  EXPECT_NE(intact.output.find("Album 5/Part 2/photo_52_14.bin\n"), std::string::npos) << intact.output;
  const test::CliRun scanned = test::RunCli("list " + test::Quoted(Volumes() / "ntfs_intact.img"));
  ASSERT_EQ(scanned.status, 0) << scanned.output;
  std::istringstream lines(intact.output);
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(scanned.output.find(line + "\n"), std::string::npos) << "not listed by the scan: " << line;

  const test::CliRun formatted = test::RunCli("list " + test::Quoted(Volumes() / "ntfs_quick.img") + " --fs-only");
  EXPECT_EQ(formatted.output.find(kRebuilt), std::string::npos) << formatted.output;
  EXPECT_EQ(formatted.output.find("photo_52_14.bin"), std::string::npos) << formatted.output;
}

}  // namespace
}  // namespace vorsa
