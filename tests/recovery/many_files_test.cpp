// A volume of thousands of files made by mkntfs and ntfs-3g, half of them
// deleted: filing it splits its catalogue into a live and a deleted half and
// compacts both, which renumbers their nodes. Every file The Sleuth Kit
// reads whole is still read whole from them, the files kept inside their
// MFT records too: what is read is found through where the file system says
// the data lies, never through a node's id.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "catalogue/filing.h"
#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "filesys/parse_file_sys.h"
#include "foundation/texts.h"
#include "recovery/file_data.h"
#include "recovery/file_digest.h"
#include "tests/filesys/ntfs_fixture.h"
#include "tests/support/node_values.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

struct Digest final : DataSink {
  FileDigests digests;
  bool Take(std::span<const uint8_t> bytes) override {
    digests.Update(bytes);
    return true;
  }
};

struct FileRead {
  std::string sha256;
  bool resident = false;
};

// SHA-256 of every file of the catalogue that reads whole, by path.
std::map<std::string, FileRead> ReadFiles(const PartInfo& part, FileDataReader& reader, uint32_t* renumbered) {
  std::map<std::string, FileRead> read;
  std::vector<std::pair<uint32_t, std::string>> stack{{kRootNodeId, ""}};
  while (!stack.empty()) {
    const auto [id, path] = stack.back();
    stack.pop_back();
    for (uint32_t child : test::ChildIds(part, id)) {
      const FileNode* node = GetNode(part, child);
      if (!node || child == kRootNodeId) continue;
      const std::string name = ShownName(part, *node);
      const std::string childPath = path.empty() ? name : path + "/" + name;
      *renumbered += node->id != node->mftRecord;
      if (node->IsFolder()) {
        stack.push_back({child, childPath});
        continue;
      }
      const LocatedData located = LocateFileData(part, child);
      if (!located) continue;  // not read: the comparison names the file
      Digest sink;
      if (reader.Read(*located.layout, sink, ReadOptions{}).ok())
        read[childPath] = {sink.digests.Finish().sha256, located.layout->resident.has_value()};
    }
  }
  return read;
}

TEST(ManyFiles, RenumberedCataloguesReadEveryFileTheSleuthKitReadsWhole) {
  InstallTexts({{"RecycleBin", "Recycle Bin"}, {"FileLost", "Lost Files"}});
  const fs::path folder = test::Fixture("many_files.sh", "many_files");
  PartInfo part = test::ImagePartition(folder / "volume.img");
  ParseDiagnostics diagnostics;
  ASSERT_TRUE(ParseNtfsVolume(part, ParseJob{nullptr, &diagnostics, RecoveryMode::DeepScan}));
  EXPECT_EQ(diagnostics.skippedCount(), 0u);
  const std::optional<DeviceHandle> device = OpenPartition(part);
  ASSERT_TRUE(device);
  DiskInfo source;
  source.deviceKind = DeviceKind::Image;
  std::vector<PartInfo> filed;
  AddPartitionByMode(std::move(part), RecoveryMode::DeepScan, source, filed);
  ASSERT_EQ(filed.size(), 2u);
  ASSERT_EQ(filed[0].listState, 1u);

  FileDataReader reader(*device);
  std::map<std::string, FileRead> read[2];
  for (int half = 0; half < 2; ++half) {
    uint32_t renumbered = 0;
    read[half] = ReadFiles(filed[half], reader, &renumbered);
    EXPECT_GT(renumbered, 1000u) << "the fixture no longer makes splitting renumber the nodes";
  }
  size_t compared[2] = {};
  size_t resident[2] = {};
  std::ifstream oracle(folder / "oracle.tsv");
  for (std::string line; std::getline(oracle, line);) {
    const size_t tab = line.find('\t');
    const size_t second = line.find('\t', tab + 1);
    const int half = line.substr(0, tab) == "live" ? 0 : 1;
    const std::string path = line.substr(second + 1);
    const auto it = read[half].find(path);
    ASSERT_NE(it, read[half].end()) << line << ": not read whole";
    EXPECT_EQ(it->second.sha256, line.substr(tab + 1, second - tab - 1)) << line;
    ++compared[half];
    resident[half] += it->second.resident;
  }
  EXPECT_GT(compared[0], 5000u);
  EXPECT_GT(compared[1], 5000u);
  EXPECT_GT(resident[0], 500u);
  EXPECT_GT(resident[1], 500u);
}

}  // namespace
}  // namespace vorsa
