// Carving a raw image of real files (tests/fixtures/carving_image.sh) the way
// the deep scan will: every file comes back byte-exact, once, under its
// type, documents named from their text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "tests/support/carve_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

// One manifest row: a file the fixture wrote into the image at a byte offset, with its size and
// the type carving should give it.
struct Placed {
  std::string name;
  uint64_t offset = 0;
  uint64_t size = 0;
  TypeId type = kNoTypeId;
  std::string word;  // the carved name holds it; "-" for none
};

// Each line is split on whitespace into name, offset, size, type and word, in that order, and
// every line read adds one entry.
std::vector<Placed> ReadManifest(const std::filesystem::path& path) {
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

// Types carving cannot find, and why.
const std::map<TypeId, std::string> kNotFound = {
    {161, "plain text has no signature: nothing marks where a text file starts"},
};
// Files that come back with another length than their tool wrote, and why.
const std::map<std::string, std::string> kNotExact = {
    {"clip.rm", "ffmpeg's RealMedia writer declares its DATA chunk 10 bytes longer than it writes; "
                "carving keeps to the declared chunk"},
};

class CarvingImage : public ::testing::Test {
 protected:
  // The fixture is built and its image carved once for the whole suite, so both tests share one
  // carve; TearDownTestSuite deletes both objects.
  static void SetUpTestSuite() {
    folder_ = new std::filesystem::path(test::Fixture("carving_image.sh", "carving_image"));
    carved_ = new test::CarvedImage(test::CarveImage((*folder_ / "image.img").string()));
  }
  static void TearDownTestSuite() {
    delete carved_;
    delete folder_;
  }
  static std::filesystem::path* folder_;
  static test::CarvedImage* carved_;
};
std::filesystem::path* CarvingImage::folder_ = nullptr;
test::CarvedImage* CarvingImage::carved_ = nullptr;

TEST_F(CarvingImage, EveryFileComesBackByteExactUnderItsType) {
  const std::vector<Placed> placed = ReadManifest(*folder_ / "manifest.tsv");
  ASSERT_GE(placed.size(), 60u);
  test::TempDir saved;
  const std::vector<test::SavedFile> files = test::SaveCarvedFiles(*carved_, (*folder_ / "image.img").string(), saved.path());
  // Saved files are keyed by the first sector of their node, so a manifest file is matched by its
  // byte offset divided by kSectorSize.
  std::map<uint64_t, std::vector<const test::SavedFile*>> bySector;
  for (const test::SavedFile& file : files)
    bySector[carved_->catalogue.table.Find(file.nodeId)->locationSector].push_back(&file);

  // Mismatches are gathered rather than failed one by one, so a single run reports every bad file
  // together with the count that came back byte-exact.
  std::vector<std::string> faults;
  size_t exact = 0;
  for (const Placed& file : placed) {
    const auto found = bySector.find(file.offset / kSectorSize);
    // A type listed in kNotFound must have nothing at its offset, and its file gets none of the
    // checks below.
    if (kNotFound.count(file.type)) {
      EXPECT_EQ(found, bySector.end()) << file.name << " was not expected to be found";
      continue;
    }
    if (found == bySector.end()) {
      faults.push_back(file.name + ": not listed");
      continue;
    }
    // A file listed more than once is a fault, yet its first listing is still checked for type,
    // bytes and name.
    if (found->second.size() != 1) faults.push_back(file.name + ": listed " + std::to_string(found->second.size()) + " times");
    const FileNode& node = *carved_->catalogue.table.Find(found->second.front()->nodeId);
    if (node.typeId != file.type)
      faults.push_back(file.name + ": type " + std::to_string(node.typeId) + ", not " + std::to_string(file.type));
    const std::vector<uint8_t> original = test::ReadFile(*folder_ / "files" / file.name);
    const std::vector<uint8_t> back = test::ReadFile(found->second.front()->path);
    const bool expectedExact = kNotExact.count(file.name) == 0;
    // Files in kNotExact must differ from the original, so a file that comes back exact there is
    // reported too.
    if ((back == original) != expectedExact)
      faults.push_back(file.name + ": " + std::to_string(back.size()) + " bytes back of " + std::to_string(original.size()));
    exact += back == original ? 1 : 0;
    // A word of "-" asks for no check of the carved name.
    if (file.word != "-" && node.name.find(file.word) == std::string::npos)
      faults.push_back(file.name + ": named " + node.name + ", without \"" + file.word + "\"");
  }
  std::string report;
  for (const std::string& fault : faults) report += "  " + fault + "\n";
  EXPECT_TRUE(faults.empty()) << exact << " files byte-exact; faults:\n" << report;
}

TEST_F(CarvingImage, NoFileIsListedTwiceOrLargerThanTheImage) {
  const NodeTable& table = carved_->catalogue.table;
  std::set<uint64_t> starts;
  // Ids from kFirstCarvedFileId on are walked; empty ids and folders are skipped, and each file
  // needs a start sector of its own and an end within the image's sectors.
  for (uint32_t id = kFirstCarvedFileId; id < table.nodeCount; ++id) {
    const FileNode* node = table.Find(id);
    if (!node || node->IsFolder()) continue;
    EXPECT_TRUE(starts.insert(node->locationSector).second) << node->name << " listed twice";
    EXPECT_LE(node->locationSector * kSectorSize + node->size, carved_->sectors * kSectorSize) << node->name;
  }
  // The live listing shows each file once as well.
  std::set<uint64_t> live;
  // Record sectors must be unique across all live listings together, not just within each one.
  for (const auto& listing : carved_->live)
    for (const CarvedRecord& record : listing) EXPECT_TRUE(live.insert(record.sector).second) << record.sector;
}

}  // namespace
}  // namespace vorsa
