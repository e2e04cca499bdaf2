// `vorsa-cli recover` on a raw image of real files (tests/fixtures/carving_image.sh):
// the deep scan carves them, and every file comes back byte-exact, once,
// under its type, documents named from their text.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "carve/file_types.h"
#include "carve/text_runs.h"
#include "foundation/sector_range.h"
#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

struct Placed {
  std::string name;
  uint64_t offset = 0;
  uint64_t size = 0;
  TypeId type = kNoTypeId;
  std::string word;  // the carved name holds it; "-" for none
};

std::vector<Placed> ReadManifest(const fs::path& path) {
  std::vector<Placed> files;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Placed file;
    fields >> file.name >> file.offset >> file.size >> file.type >> file.word;
    files.push_back(file);
  }
  return files;
}

// Files that come back with another length than their tool wrote, and why.
const std::map<std::string, std::string> kNotExact = {
    {"clip.rm", "ffmpeg's RealMedia writer declares its DATA chunk 10 bytes longer than it writes; "
                "carving keeps to the declared chunk"},
};

// The first sector a carved file's name gives: "2000.jpg", "1_2000.jpg",
// "Text_2000.doc", with whatever the save added to keep names apart.
std::optional<uint64_t> SectorOfName(const fs::path& file) {
  std::string stem = file.stem().string();
  stem = stem.substr(0, stem.find('('));
  const std::string hex = stem.substr(stem.rfind('_') + 1);
  uint64_t low = 0;
  if (std::from_chars(hex.data(), hex.data() + hex.size(), low, 16).ec != std::errc()) return std::nullopt;
  return low;  // the image is far below 2^32 sectors
}

class CarvingImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(test::Fixture("carving_image.sh", "carving_image"));
    saved_ = new test::TempDir;
    run_ = new test::CliRun(test::RunCli("recover " + test::Quoted(*folder_ / "image.img") + " --to " +
                                         test::Quoted(saved_->path())));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete saved_;
    delete folder_;
  }
  static std::vector<fs::path> SavedFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(saved_->path()))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }
  static fs::path* folder_;
  static test::TempDir* saved_;
  static test::CliRun* run_;
};
fs::path* CarvingImage::folder_ = nullptr;
test::TempDir* CarvingImage::saved_ = nullptr;
test::CliRun* CarvingImage::run_ = nullptr;

TEST_F(CarvingImage, EveryFileComesBackByteExactUnderItsType) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const std::vector<Placed> placed = ReadManifest(*folder_ / "manifest.tsv");
  ASSERT_GE(placed.size(), 60u);
  std::map<uint64_t, std::vector<fs::path>> bySector;
  for (const fs::path& file : SavedFiles())
    if (const std::optional<uint64_t> sector = SectorOfName(file)) bySector[*sector].push_back(file);

  std::vector<std::string> faults;
  size_t exact = 0;
  for (const Placed& file : placed) {
    const auto found = bySector.find(file.offset / kSectorSize);
    if (found == bySector.end()) {
      faults.push_back(file.name + ": not saved");
      continue;
    }
    if (found->second.size() != 1) faults.push_back(file.name + ": saved " + std::to_string(found->second.size()) + " times");
    const fs::path& back = found->second.front();
    // Saved as category/type/name: the type's folder and extension.
    const std::string extension = TypeName(file.type);
    if (back.extension() != "." + extension || back.parent_path().filename() != extension)
      faults.push_back(file.name + ": saved as " + back.string() + ", not as type " + extension);
    const bool same = test::ReadFile(back) == test::ReadFile(*folder_ / "files" / file.name);
    if (same == (kNotExact.count(file.name) != 0))
      faults.push_back(file.name + ": " + std::to_string(fs::file_size(back)) + " bytes back of " +
                       std::to_string(file.size));
    exact += same ? 1 : 0;
    if (file.word != "-" && back.filename().string().find(file.word) == std::string::npos)
      faults.push_back(file.name + ": named " + back.filename().string() + ", without \"" + file.word + "\"");
  }
  std::string report;
  for (const std::string& fault : faults) report += "  " + fault + "\n";
  EXPECT_TRUE(faults.empty()) << exact << " files byte-exact; faults:\n" << report;
}

TEST_F(CarvingImage, NoFileIsSavedTwiceOrLargerThanTheImage) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const uint64_t image = fs::file_size(*folder_ / "image.img");
  std::set<uint64_t> starts;
  const std::vector<fs::path> files = SavedFiles();
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const std::optional<uint64_t> sector = SectorOfName(file);
    ASSERT_TRUE(sector) << file << " is not named by its sector";
    EXPECT_TRUE(starts.insert(*sector).second) << file << ": its sector was saved twice";
    EXPECT_LE(*sector * kSectorSize + fs::file_size(file), image) << file;
  }
}

// Text has no signature: a run of it is found wherever a sector of text
// follows one that is not, also inside pages, PDFs, RTF, XML, archives and
// documents. Those runs are the files they lie in, not text files of their own.
TEST_F(CarvingImage, TextIsFoundOnlyWhereATextFileLies) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  std::set<uint64_t> starts;
  for (const Placed& file : ReadManifest(*folder_ / "manifest.tsv")) starts.insert(file.offset / kSectorSize);
  for (const fs::path& file : SavedFiles()) {
    const std::string type = file.parent_path().filename().string();
    if (!IsTextRunType(TypeIdFromFileName("x." + type))) continue;
    const std::optional<uint64_t> sector = SectorOfName(file);
    EXPECT_TRUE(sector && starts.count(*sector)) << file << " is text found where no text file lies";
  }
}

// On a FAT32 volume the pictures are both files of the volume and files
// their signatures find: each is saved once, from the volume's catalogues
// (the deleted one from its deleted files), and no carved copy beside it.
TEST(CarvingOnAVolume, FilesTheVolumeListsAreNotSavedAgainAsCarved) {
  const fs::path folder = test::Fixture("carved_fat_volume.sh", "carved_fat_volume");
  test::TempDir saved;
  const test::CliRun run =
      test::RunCli("recover " + test::Quoted(folder / "volume.img") + " --to " + test::Quoted(saved.path()));
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::vector<uint8_t>, std::vector<fs::path>> byContent;
  for (const auto& entry : fs::recursive_directory_iterator(saved.path()))
    if (entry.is_regular_file()) byContent[test::ReadFile(entry.path())].push_back(entry.path());
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder / "files")) {
    ++files;
    const auto found = byContent.find(test::ReadFile(entry.path()));
    ASSERT_NE(found, byContent.end()) << entry.path().filename() << " was not saved";
    EXPECT_EQ(found->second.size(), 1u) << entry.path().filename() << " saved as " << found->second.front()
                                        << " and " << found->second.back();
  }
  EXPECT_EQ(byContent.size(), files) << run.output;
}

}  // namespace
}  // namespace vorsa
