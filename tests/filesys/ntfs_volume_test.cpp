// A volume made by mkntfs and filled through ntfs-3g, read into its
// catalogue and compared with what the mount showed, with what The Sleuth
// Kit finds deleted, and with the files' own bytes.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <set>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "filesys/ntfs/ntfs_bitmap.h"
#include "filesys/ntfs/ntfs_data.h"
#include "filesys/ntfs/ntfs_index.h"
#include "filesys/ntfs/ntfs_mft.h"
#include "filesys/parse_file_sys.h"
#include "filesys/parsed_places.h"
#include "filesys/rebuild/ntfs_digest.h"
#include "foundation/texts.h"
#include "layout/ntfs_boot.h"
#include "tests/filesys/ntfs_fixture.h"
#include "tests/support/node_values.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecycleText = "Recycle Bin";
constexpr const char* kLostText = "Lost Files";

PackedTime LocalTime(int64_t ns) {
  const time_t seconds = static_cast<time_t>(ns / 1000000000);
  struct tm t {};
  localtime_r(&seconds, &t);
  return EncodePackedTime({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

// Path (below the root, '/'-separated) of every node reachable from the root.
std::map<std::string, uint32_t> PathsOf(const PartInfo& part) {
  std::map<std::string, uint32_t> paths;
  std::vector<std::pair<uint32_t, std::string>> stack{{kRootNodeId, ""}};
  while (!stack.empty()) {
    auto [id, path] = stack.back();
    stack.pop_back();
    for (uint32_t child : test::ChildIds(part, id)) {
      const FileNode* node = GetNode(part, child);
      if (!node || child == kRootNodeId) continue;
      const std::string name = ShownName(part, *node);
      const std::string childPath = path.empty() ? name : path + "/" + name;
      paths[childPath] = child;
      stack.push_back({child, childPath});
    }
  }
  return paths;
}

// The node listed for MFT record `record`, or null: node ids are the
// catalogue's own numbers.
const FileNode* NodeOfRecord(const PartInfo& part, uint64_t record) {
  for (uint32_t id = 1; id < part.table.nodeCount; ++id)
    if (const FileNode* node = GetNode(part, id); node && node->mftRecord == record) return node;
  return nullptr;
}

struct ParsedVolume {
  PartInfo part;
  ParseDiagnostics diagnostics;
  bool ok = false;
};

// Parsed once for the whole suite: the volume does not change.
const ParsedVolume& Volume(const fs::path& folder) {
  static std::map<std::string, std::unique_ptr<ParsedVolume>> parsed;
  auto& slot = parsed[folder.string()];
  if (!slot) {
    slot = std::make_unique<ParsedVolume>();
    slot->part = test::ImagePartition(folder / "volume.img");
    const ParseJob job{nullptr, &slot->diagnostics, RecoveryMode::DeepScan};
    slot->ok = ParseNtfsVolume(slot->part, job);
  }
  return *slot;
}

class NtfsVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallTexts({{"RecycleBin", kRecycleText}, {"FileLost", kLostText}}); }
};

// The recycled items as the catalogue lists them before their names come
// back ("Recycle Bin/S-…/$R1A2B3C.txt"), with the original path of each.
std::map<std::string, std::string> RecycledItems(const fs::path& folder) {
  const auto recycled = test::ReadRecycled(folder / "recycled.tsv");
  std::map<std::string, std::string> items;
  for (const test::ManifestEntry& e : test::ReadManifest(folder / "live.tsv"))
    if (auto it = recycled.find(e.record); it != recycled.end())
      items[kRecycleText + e.path.substr(std::string("$RECYCLE.BIN").size())] = it->second;
  return items;
}

// Where the catalogue lists an entry the mount showed at `path`: the recycle
// bin under its own name, a recycled item at its original path below its
// user folder, and the $I file of a restored item not at all.
std::optional<std::string> ListedPath(const std::string& path, const std::map<std::string, std::string>& recycled) {
  const std::string bin = "$RECYCLE.BIN";
  if (!path.starts_with(bin)) return path;
  const std::string listed = kRecycleText + path.substr(bin.size());
  for (const auto& [item, original] : recycled) {
    const size_t slash = item.rfind('/');
    const std::string userFolder = item.substr(0, slash + 1);
    std::string restored = userFolder + original;
    std::replace(restored.begin() + static_cast<ptrdiff_t>(userFolder.size()), restored.end(), '\\', '/');
    if (listed == userFolder + "$I" + item.substr(slash + 3)) return std::nullopt;
    if (listed == item) return restored;
    if (listed.starts_with(item + "/")) return restored + listed.substr(item.size());
  }
  return listed;
}

TEST_F(NtfsVolumeTest, ListingEqualsWhatTheMountShowedWithDeletedEntriesInPlace) {
  const fs::path folder = test::NtfsFixture();
  const ParsedVolume& volume = Volume(folder);
  ASSERT_TRUE(volume.ok);
  EXPECT_EQ(volume.diagnostics.skippedCount(), 0u) << volume.diagnostics.skipped().front().Describe();
  const PartInfo& part = volume.part;
  EXPECT_EQ(part.volumeLabel, "Vorsa test");
  const auto paths = PathsOf(part);
  const auto recycled = RecycledItems(folder);

  std::set<uint32_t> expectedIds;
  for (const test::ManifestEntry& e : test::ReadManifest(folder / "live.tsv")) {
    const auto listed = ListedPath(e.path, recycled);
    if (!listed) continue;
    const auto it = paths.find(*listed);
    ASSERT_NE(it, paths.end()) << e.path << " is not listed as " << *listed;
    const FileNode& node = *GetNode(part, it->second);
    EXPECT_EQ(node.mftRecord, e.record) << e.path;
    EXPECT_EQ(node.IsFolder(), e.kind == 'd') << e.path;
    // The recycle bin itself is listed as a deleted folder; all else is live.
    EXPECT_EQ(node.InUse(), e.path != "$RECYCLE.BIN") << e.path;
    EXPECT_EQ(node.size, e.size) << e.path;
    EXPECT_EQ(node.modified, LocalTime(e.mtimeNs)) << e.path;
    expectedIds.insert(node.id);
  }
  // Nothing live is listed that the mount did not show, but for the folders
  // rebuilt from recycled items' original paths.
  for (const auto& [path, id] : paths) {
    const FileNode& node = *GetNode(part, id);
    const bool rebuiltFolder = node.IsFolder() && path.starts_with(kRecycleText) && path.find(':') != std::string::npos;
    if (node.InUse() && !rebuiltFolder) {
      EXPECT_TRUE(expectedIds.count(id)) << path << " was not in the mount";
    }
  }

  for (const test::ManifestEntry& e : test::ReadManifest(folder / "deleted.tsv")) {
    const auto it = paths.find(e.path);
    ASSERT_NE(it, paths.end()) << "deleted " << e.path;
    const FileNode& node = *GetNode(part, it->second);
    EXPECT_EQ(node.mftRecord, e.record) << e.path;
    EXPECT_FALSE(node.InUse()) << e.path;
    EXPECT_EQ(node.IsFolder(), e.kind == 'd') << e.path;
    EXPECT_EQ(node.size, e.size) << e.path;
  }
  // A deleted file whose folder's record became another folder's is a lost file.
  for (const test::ManifestEntry& e : test::ReadManifest(folder / "reparented.tsv")) {
    const FileNode* node = NodeOfRecord(part, e.record);
    ASSERT_NE(node, nullptr) << e.path;
    EXPECT_EQ(node->parentId, kLostNodeId) << e.path;
    EXPECT_TRUE(paths.count(std::string(kLostText) + "/orphan.txt"));
  }
}

// `fls -r -p -d`: every deleted entry The Sleuth Kit finds is listed under
// the same record number and name, and at the same path unless fls could not
// place it ($OrphanFiles).
TEST_F(NtfsVolumeTest, DeletedEntriesAreThoseTheSleuthKitFinds) {
  const fs::path folder = test::NtfsFixture();
  std::string fls;
  if (test::RunCommand("fls -r -p -d '" + (folder / "volume.img").string() + "'", &fls) != 0)
    GTEST_SKIP() << "fls is not installed: " << fls;
  const ParsedVolume& volume = Volume(folder);
  ASSERT_TRUE(volume.ok);
  const auto paths = PathsOf(volume.part);
  std::istringstream lines(fls);
  std::string line;
  size_t compared = 0;
  while (std::getline(lines, line)) {
    // "-/r * 153-128-2:\tdeleted-small.txt"
    const size_t star = line.find("* ");
    const size_t tab = line.find('\t');
    ASSERT_TRUE(star != std::string::npos && tab != std::string::npos) << line;
    const uint32_t record = static_cast<uint32_t>(std::stoul(line.substr(star + 2)));
    const std::string path = line.substr(tab + 1);
    if (path.starts_with("$OrphanFiles/OrphanFile-")) continue;  // a record without a name
    const FileNode* node = NodeOfRecord(volume.part, record);
    ASSERT_NE(node, nullptr) << line;
    EXPECT_FALSE(node->InUse()) << line;
    EXPECT_EQ(node->IsFolder(), line[2] == 'd') << line;
    EXPECT_EQ(NameOf(volume.part, *node), path.substr(path.rfind('/') + 1)) << line;
    if (!path.starts_with("$OrphanFiles/")) {
      const auto it = paths.find(path);
      EXPECT_TRUE(it != paths.end() && GetNode(volume.part, it->second) == node) << line;
    }
    ++compared;
  }
  EXPECT_GT(compared, 300u);  // the freed filler files among them
}

struct ReadBack {
  size_t files = 0;
  bool resident = false, compressed = false, sparse = false, fragmented = false;
};

void ExpectDataEqual(const ParsedVolume& volume, const DeviceHandle& device, const FileNode& node, const fs::path& original,
                     ReadBack& seen) {
  const std::vector<uint8_t> want = test::ReadFile(original);
  std::vector<uint8_t> got(node.size);
  std::string error;
  ASSERT_TRUE(ReadNtfsNodeData(node, volume.part, device, got, ParseJob{}, &error)) << original << ": " << error;
  EXPECT_TRUE(got == want) << original;
  ++seen.files;
  seen.resident |= (node.flags & FileNode::kResident) != 0;
  seen.compressed |= (node.flags & FileNode::kCompressed) != 0;
  if (auto layout = LocateNtfsNodeData(node, volume.part)) {
    for (const NtfsDataPiece& piece : layout->pieces) seen.sparse |= piece.kind == NtfsDataPiece::Kind::Zeros;
    seen.fragmented |= layout->pieces.size() > 100;
  }
}

TEST_F(NtfsVolumeTest, EveryLiveAndIntactDeletedFileReadsBackByteForByte) {
  const fs::path folder = test::NtfsFixture();
  const ParsedVolume& volume = Volume(folder);
  ASSERT_TRUE(volume.ok);
  const auto paths = PathsOf(volume.part);
  const auto recycled = RecycledItems(folder);
  const auto device = OpenPartition(volume.part);
  ASSERT_TRUE(device);
  ReadBack seen;
  for (const test::ManifestEntry& e : test::ReadManifest(folder / "live.tsv")) {
    const auto listed = ListedPath(e.path, recycled);
    if (e.kind != 'f' || !listed) continue;
    ExpectDataEqual(volume, *device, *GetNode(volume.part, paths.at(*listed)), folder / "live" / e.path, seen);
  }
  for (const char* manifest : {"deleted.tsv", "reparented.tsv"})
    for (const test::ManifestEntry& e : test::ReadManifest(folder / manifest))
      if (e.kind == 'f')
        ExpectDataEqual(volume, *device, *NodeOfRecord(volume.part, e.record),
                        folder / "deleted" / e.path, seen);
  EXPECT_GT(seen.files, 400u);
  EXPECT_TRUE(seen.resident && seen.compressed && seen.sparse && seen.fragmented);
  // The file whose runs fill more than its record came from an attribute list.
  const FileNode& listed = *GetNode(volume.part, paths.at("fragmented-list.bin"));
  EXPECT_GT(listed.dataRef, 1024u - 56u);
}

TEST_F(NtfsVolumeTest, ReadingStopsAtTheLimitAndClearsTheRestOfTheBuffer) {
  const fs::path folder = test::NtfsFixture();
  const ParsedVolume& volume = Volume(folder);
  const auto paths = PathsOf(volume.part);
  const auto device = OpenPartition(volume.part);
  ASSERT_TRUE(device);
  for (const char* path : {"Documents/readme.txt", "Compressed/mixed.dat", "sparse.bin"}) {
    const FileNode& node = *GetNode(volume.part, paths.at(path));
    const std::vector<uint8_t> original = test::ReadFile(folder / "live" / path);
    std::vector<uint8_t> head(50, 0xEE);
    std::string error;
    ASSERT_TRUE(ReadNtfsNodeData(node, volume.part, *device, head, ParseJob{}, &error)) << error;
    EXPECT_TRUE(std::equal(head.begin(), head.end(), original.begin())) << path;
    std::vector<uint8_t> roomy(node.size + 2000, 0xEE);
    ASSERT_TRUE(ReadNtfsNodeData(node, volume.part, *device, roomy, ParseJob{}, &error)) << error;
    EXPECT_TRUE(std::equal(original.begin(), original.end(), roomy.begin())) << path;
    EXPECT_TRUE(std::all_of(roomy.begin() + static_cast<ptrdiff_t>(node.size), roomy.end(),
                            [](uint8_t b) { return b == 0; }))
        << path;
  }
}

// Read from a copy of the image cut short: files whose clusters lie past
// the cut cannot be read, and saying so is the reader's whole duty.
TEST_F(NtfsVolumeTest, AFailedReadIsReportedNotPassedOffAsData) {
  const fs::path folder = test::NtfsFixture();
  const ParsedVolume& volume = Volume(folder);
  const auto paths = PathsOf(volume.part);
  const char* files[] = {"fragmented-list.bin", "Compressed/text.txt", "sparse.bin"};
  // Cut where the earliest of the files' last extents starts.
  uint64_t cutSector = UINT64_MAX;
  for (const char* path : files) {
    const auto layout = LocateNtfsNodeData(*GetNode(volume.part, paths.at(path)), volume.part);
    ASSERT_TRUE(layout && !layout->ranges.empty()) << path;
    cutSector = std::min(cutSector, layout->ranges.back().startSector);
  }
  test::TempDir dir;
  const fs::path cut = dir / "cut.img";
  fs::copy_file(folder / "volume.img", cut);
  fs::resize_file(cut, cutSector * kSectorSize);
  const auto device = OpenByPath(cut.string());
  ASSERT_TRUE(device);
  size_t failed = 0;
  for (const char* path : files) {
    const FileNode& node = *GetNode(volume.part, paths.at(path));
    std::vector<uint8_t> out(node.size, 0xEE);
    std::string error;
    if (!ReadNtfsNodeData(node, volume.part, *device, out, ParseJob{}, &error)) {
      ++failed;
      EXPECT_NE(error.find("could not be read"), std::string::npos) << path << ": " << error;
    }
  }
  EXPECT_EQ(failed, 3u);
}

TEST_F(NtfsVolumeTest, ParsingLeavesTheImageUnchangedAndAStopEndsIt) {
  const fs::path image = test::NtfsFixture() / "volume.img";
  const std::vector<uint8_t> before = test::ReadFile(image);
  PartInfo part = test::ImagePartition(image);
  ScanTask stopped;
  stopped.Set(RunState::StopRequested);
  EXPECT_FALSE(ParseNtfsVolume(part, ParseJob{&stopped, nullptr, RecoveryMode::DeepScan}));
  EXPECT_EQ(part.table.nodeCount, 0u);
  PartInfo again = test::ImagePartition(image);
  EXPECT_TRUE(ParseNtfsVolume(again, ParseJob{}));
  EXPECT_TRUE(test::ReadFile(image) == before);
}

TEST_F(NtfsVolumeTest, FourKilobyteRecordsAreReadWithTheirSizeFromTheBootSector) {
  const fs::path folder = test::Ntfs4kFixture();
  const ParsedVolume& volume = Volume(folder);
  ASSERT_TRUE(volume.ok);
  EXPECT_EQ(volume.diagnostics.skippedCount(), 0u);
  const auto paths = PathsOf(volume.part);
  const auto device = OpenPartition(volume.part);
  ASSERT_TRUE(device);
  ReadBack seen;
  for (const test::ManifestEntry& e : test::ReadManifest(folder / "live.tsv")) {
    ASSERT_TRUE(paths.count(e.path)) << e.path;
    const FileNode& node = *GetNode(volume.part, paths.at(e.path));
    EXPECT_EQ(node.mftRecord, e.record);
    if (e.kind == 'f') ExpectDataEqual(volume, *device, node, folder / "live" / e.path, seen);
  }
  EXPECT_EQ(seen.files, 3u);
  // 3000 bytes stay inside a 4096-byte record.
  EXPECT_NE(GetNode(volume.part, paths.at("resident.txt"))->flags & FileNode::kResident, 0);
}

TEST_F(NtfsVolumeTest, TheClusterBitmapIsTheBitmapFileAndGivesTheFreeChunks) {
  const fs::path image = test::NtfsFixture() / "volume.img";
  std::string icat;
  if (test::RunCommand("icat '" + image.string() + "' 6 | od -An -v -tx1", &icat) != 0) GTEST_SKIP() << icat;
  const PartInfo part = test::ImagePartition(image);
  Parsed<FreeSpaceMap> map = LoadNtfsClusterBitmap(part, ParseJob{});
  ASSERT_TRUE(map) << (map.damaged() ? map.damage().Describe() : "not NTFS");
  std::istringstream hex(icat);
  std::vector<uint8_t> expected;
  for (unsigned byte; hex >> std::hex >> byte;) expected.push_back(static_cast<uint8_t>(byte));
  ASSERT_GE(expected.size(), map->bits.size());
  expected.resize(map->bits.size());
  EXPECT_TRUE(map->bits == expected);
  EXPECT_EQ(map->bits.size(), (map->clusterCount + 7) / 8);

  const std::vector<uint64_t> chunks = map->FreeChunkStarts(kChunkSectors);
  std::set<uint64_t> free;
  for (uint64_t c = 0; c < map->clusterCount; ++c)
    if (!map->ClusterInUse(c)) {
      free.insert(c * map->clusterSectors / kChunkSectors * kChunkSectors);
      EXPECT_TRUE(map->IsFreeSector(c * map->clusterSectors + 1));
    }
  EXPECT_EQ(std::set<uint64_t>(chunks.begin(), chunks.end()), free);
  EXPECT_FALSE(map->IsFreeSector(0));  // the boot sector's cluster is in use
}

TEST_F(NtfsVolumeTest, MftExtentsAndIndexBlocksAreKeptForTheDeepScan) {
  const fs::path folder = test::NtfsFixture();
  ParsedPlaces places;
  PartInfo part = test::ImagePartition(folder / "volume.img");
  ASSERT_TRUE(ParseNtfsVolume(part, ParseJob{nullptr, nullptr, RecoveryMode::DeepScan, nullptr, &places}));
  const auto boot = DecodeNtfsBoot(ByteView(part.bootSector.data(), part.bootSector.size()));
  ASSERT_TRUE(boot);
  EXPECT_TRUE(places.knownMfts.Find(boot->MftSector()));
  EXPECT_TRUE(places.knownMfts.Find(boot->mftMirrorCluster * boot->ClusterSectors()));
  const auto device = OpenPartition(part);
  ASSERT_TRUE(device);
  Parsed<NtfsVolume> opened = OpenNtfsVolume(part, *device);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(places.knownMfts.Register(opened->mftRuns));  // known already: added once

  // The entries of the index blocks met are files of the catalogue, and
  // every block names a folder of the catalogue as its owner. The filler
  // folder's files are found there but for the few whose entries lie in the
  // index root, inside the folder's record.
  std::set<uint32_t> listed;
  for (uint64_t sector : places.indexBlocks.Snapshot()) {
    const uint32_t sectors = boot->indexBlockBytes / kSectorSize;
    Parsed<std::vector<uint32_t>> entries = ListIndexEntries(*device, sector, sectors);
    ASSERT_TRUE(entries) << sector;
    listed.insert(entries->begin(), entries->end());
    std::vector<uint8_t> block(boot->indexBlockBytes);
    ReadSectors(*device, block.data(), sector, sectors);
    Parsed<uint32_t> owner = IndexBlockOwner(ByteView(block), sector * kSectorSize);
    ASSERT_TRUE(owner);
    EXPECT_NE(NodeOfRecord(part, *owner), nullptr);
  }
  size_t fillers = 0;
  size_t found = 0;
  for (const test::ManifestEntry& e : test::ReadManifest(folder / "live.tsv")) {
    // The $I files of restored items are dropped from the catalogue.
    if (e.path.find("/$I") != std::string::npos) listed.erase(static_cast<uint32_t>(e.record));
    if (e.path.starts_with("filler/")) {
      found += listed.count(static_cast<uint32_t>(e.record));
      ++fillers;
    }
  }
  for (uint32_t record : listed) EXPECT_NE(NodeOfRecord(part, record), nullptr) << record;
  EXPECT_GT(fillers, 300u);
  EXPECT_GT(found, fillers * 3 / 4);
}

// The deep scan's view: digests of the MFT's first records as they lie on
// the image, grouped into a run that starts with $MFT, give back where the
// volume started; so do those of the mirror.
TEST_F(NtfsVolumeTest, RecordDigestsOfTheMftAndItsMirrorGiveTheVolumeStart) {
  const fs::path image = test::NtfsFixture() / "volume.img";
  const std::vector<uint8_t> bytes = test::ReadFile(image);
  const auto boot = DecodeNtfsBoot(ByteView(bytes.data(), kSectorSize));
  ASSERT_TRUE(boot);
  for (uint64_t cluster : {boot->mftCluster, boot->mftMirrorCluster}) {
    const uint64_t first = cluster * boot->ClusterSectors();
    const uint64_t records = cluster == boot->mftCluster ? 24 : 4;
    std::vector<RecordDigest> digests;
    digests.reserve(records);
    std::vector<RecordHit> hits;
    for (uint64_t i = 0; i < records; ++i) {
      const uint64_t sector = first + i * boot->recordBytes / kSectorSize;
      Parsed<RecordDigest> digest = BuildRecordDigest(ByteView(bytes).From(sector * kSectorSize), nullptr, sector);
      if (!digest) continue;
      digests.push_back(std::move(digest).value());
      hits.push_back({sector, &digests.back()});
    }
    const std::vector<RecordRun> runs = GroupRecordRuns(hits);
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(runs.front().startsWithMft);
    EXPECT_EQ(runs.front().firstSector, first);
    const auto start = DeriveMftStart(runs.front(), hits);
    ASSERT_TRUE(start) << cluster;
    EXPECT_EQ(start->partitionStart, 0u);
    EXPECT_EQ(start->sectorsPerCluster, boot->ClusterSectors());
    EXPECT_EQ(start->mftCluster, cluster == boot->mftCluster ? boot->mftCluster : boot->mftMirrorCluster);
  }
}

}  // namespace
}  // namespace vorsa
