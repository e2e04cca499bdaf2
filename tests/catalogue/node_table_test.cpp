/*
 * Exercises the node table and the tree built over it. Catalogues are built with NewCatalogue, Add
 * or StoreNode, and linked either as each node is stored (StoreNode with true) or afterwards in
 * one pass by LinkTree. They are then inspected through GetNode, NameOf, ShownName, the child
 * lists and TreePaths. The fixture installs English texts. One test installs other texts after
 * building, to show that program folders are named at the time they are shown. The tests also
 * cover the growth and compaction of the table, the assignment and refusal of ids, copying, and
 * the packed time and explicit-extent encodings stored in nodes.
 */
#include "catalogue/node_table.h"

#include <gtest/gtest.h>

#include "tests/catalogue/catalogue_builder.h"
#include "tests/support/node_values.h"

namespace vorsa {
namespace {

using test::Add;
using test::NewCatalogue;
using test::TreePaths;

class NodeTableTest : public test::CatalogueTest {};

TEST(PackedTimeTest, EncodesInRangeAndBringsDamagedFieldsIntoRange) {
  struct Row {
    CivilTime in;
    CivilTime decoded;
  };
  // A field out of its range comes back at the nearest bound. Month 13 and day 32 become 1, and
  // hour 24, minute 60 and second 60 become 23, 59 and 59. Month 0 and day 0 also become 1. For
  // the row for 1850, 1900 − 1980 = −80, which is 48 modulo 64, so it decodes as 1980 + 48 = 2028.
  const Row rows[] = {
      {{2019, 6, 15, 13, 45, 30}, {2019, 6, 15, 13, 45, 30}},
      {{1980, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},
      {{2043, 12, 31, 23, 59, 59}, {2043, 12, 31, 23, 59, 59}},
      {{2044, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},       // the 6-bit year wraps
      {{1850, 1, 1, 0, 0, 0}, {2028, 1, 1, 0, 0, 0}},       // 1900 - 1980 modulo 64
      {{2020, 13, 32, 24, 60, 60}, {2020, 1, 1, 23, 59, 59}},
      {{2020, 0, 0, 0, 0, 0}, {2020, 1, 1, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    const CivilTime out = DecodePackedTime(EncodePackedTime(row.in));
    EXPECT_EQ(out.year, row.decoded.year) << row.in.year;
    EXPECT_EQ(out.month, row.decoded.month) << row.in.year;
    EXPECT_EQ(out.day, row.decoded.day) << row.in.year;
    EXPECT_EQ(out.hour, row.decoded.hour) << row.in.year;
    EXPECT_EQ(out.minute, row.decoded.minute) << row.in.year;
    EXPECT_EQ(out.second, row.decoded.second) << row.in.year;
  }
  // The layout is year − 1980 in 6 bits from bit 26, month in 4 bits from bit 22, day in 5 bits
  // from bit 17, hour in 5 bits from bit 12, minute in 6 bits from bit 6 and second in the low 6
  // bits. Here the year field is 2019 − 1980 = 39.
  EXPECT_EQ(EncodePackedTime({2019, 6, 15, 13, 45, 30}),
            (39u << 26) | (6u << 22) | (15u << 17) | (13u << 12) | (45u << 6) | 30u);
}

TEST(GrownCapacityTest, FollowsTheGrowthSteps) {
  constexpr uint32_t kLimit = 0x200000;
  struct Row {
    uint32_t wanted, capacity;
    std::optional<uint32_t> grown;
  };
  const Row rows[] = {
      {0, 0, 1024},                        // an empty table starts at 1024
      {0, 2048, 3072},                     // by half below 102,400
      {0, 102400, 153600},                 // then by 51,200
      {10, 1024, 1024},                    // room already
      {1025, 1024, 2048},                  // at least 1024 more
      {5000, 1024, 5000},                  // or exactly what is asked for
      {0, kLimit - 10, kLimit},            // clamped to the limit
      {0, kLimit, std::nullopt},           // full
      {kLimit + 1, 0, std::nullopt},
  };
  // The result is the next capacity, or nullopt when no growth fits the limit. For wanted 1025 at
  // capacity 1024, growth by half gives 1536 but the minimum step of 1024 gives 2048. For wanted
  // 5000, the request itself exceeds both steps, so the result is 5000.
  for (const Row& row : rows)
    EXPECT_EQ(GrownCapacity(row.wanted, row.capacity, kLimit), row.grown) << row.wanted << " " << row.capacity;
}

TEST_F(NodeTableTest, AssignsIdsAfterTheFixedFoldersAndRefusesIdsBeyondTheLimit) {
  PartInfo fat;
  fat.fsKind = FsKind::Fat32;
  // This Fat32 catalogue has never had CreateRootAndLostFolders run, yet the first automatic id is
  // still 6.
  EXPECT_EQ(Add(fat, kRootNodeId, "early.txt", NodeKind::File), 6u);  // even before the fixed folders exist
  PartInfo carved;
  carved.fsKind = FsKind::FoundFiles;
  EXPECT_EQ(Add(carved, 46, "0x10.jpg", NodeKind::File), kFirstCarvedFileId);

  PartInfo part = NewCatalogue();
  EXPECT_EQ(Add(part, kRootNodeId, "a", NodeKind::File), 6u);
  EXPECT_EQ(Add(part, kRootNodeId, "b", NodeKind::File, 40), 40u);
  // After an explicit id of 40, the next automatic id continues from the highest id, giving 41
  // rather than 7.
  EXPECT_EQ(Add(part, kRootNodeId, "c", NodeKind::File), 41u);
  EXPECT_EQ(Add(part, kRootNodeId, "far", NodeKind::File, kNodeIdCeiling), 0u);
  // The ceiling id is refused, so nodeCount is 41 + 1 = 42 and the table keeps its starting
  // capacity of 1024.
  EXPECT_EQ(part.table.nodeCount, 42u);
  EXPECT_EQ(part.table.capacity(), 1024u);
}

TEST_F(NodeTableTest, TypesFilesFromTheirNamesOutsideTheCarvedCatalogue) {
  struct Row {
    FsKind kind;
    NodeKind nodeKind;
    const char* name;
    int expected;
  };
  const Row rows[] = {
      {FsKind::Ntfs, NodeKind::File, "photo.JPG", 46},
      {FsKind::Fat32, NodeKind::DeletedFile, "a.b.pdf", 40},
      {FsKind::Ntfs, NodeKind::File, "README", 238},
      {FsKind::Ntfs, NodeKind::File, ".jpg", 238},  // the only dot comes first
      {FsKind::Ntfs, NodeKind::Folder, "album.jpg", 7},  // folders keep what the producer gave
      {FsKind::FoundFiles, NodeKind::File, "0x20.pdf", 7},
  };
  // Outside FoundFiles, StoreNode replaces the given typeId of a file with one taken from the last
  // extension, ignoring letter case. For example, "a.b.pdf" is typed by "pdf". A name with no
  // usable extension gets 238. Folders and carved files keep the 7 they were given.
  for (const Row& row : rows) {
    PartInfo part;
    part.fsKind = row.kind;
    NodeValue node = MakeNode(kRootNodeId, row.name, row.nodeKind);
    node.typeId = 7;
    const uint32_t id = StoreNode(part, std::move(node), false);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(GetNode(part, id)->typeId, row.expected) << row.name;
  }
}

// Storing with linking on updates counts at once. Both files count in 2020 and in Docs, including
// the deleted b.txt. The empty folder sub adds nothing, and the root stays at 0.
TEST_F(NodeTableTest, LinkingCountsFilesInEveryAncestorButTheRoot) {
  PartInfo part = NewCatalogue();
  const uint32_t docs = StoreNode(part, MakeNode(kRootNodeId, "Docs", NodeKind::Folder), true);
  const uint32_t year = StoreNode(part, MakeNode(docs, "2020", NodeKind::Folder), true);
  StoreNode(part, MakeNode(year, "a.txt", NodeKind::File), true);
  StoreNode(part, MakeNode(year, "b.txt", NodeKind::DeletedFile), true);
  StoreNode(part, MakeNode(docs, "sub", NodeKind::Folder), true);

  EXPECT_EQ(GetNode(part, year)->filesBelow, 2u);
  EXPECT_EQ(GetNode(part, docs)->filesBelow, 2u);
  EXPECT_EQ(GetNode(part, kRootNodeId)->filesBelow, 0u);
  EXPECT_EQ(part.table.fileCount, 2);
  EXPECT_EQ(TreePaths(part),
            (std::set<std::string>{"Docs/", "Docs/2020/", "Docs/2020/a.txt", "Docs/2020/b.txt*", "Docs/sub/"}));
}

TEST_F(NodeTableTest, LinkingBelowAParentCycleEnds) {
  PartInfo part = NewCatalogue();
  // Node 10 names 11 as its parent and 11 names 10, so walking up from f never reaches the root.
  // The file is still counted once in fileCount, and only a lower bound is checked for filesBelow.
  Add(part, 11, "A", NodeKind::Folder, 10);
  Add(part, 10, "B", NodeKind::Folder, 11);
  StoreNode(part, MakeNode(10, "f", NodeKind::File), true);
  EXPECT_EQ(part.table.fileCount, 1);
  EXPECT_GE(GetNode(part, 10)->filesBelow, 1u);
}

TEST_F(NodeTableTest, StoringOverANodeDoesNotListItTwice) {
  PartInfo part = NewCatalogue();
  const uint32_t docs = StoreNode(part, MakeNode(kRootNodeId, "Docs", NodeKind::Folder), true);
  StoreNode(part, MakeNode(docs, "old.txt", NodeKind::File, 30), true);
  // Storing again at id 30 replaces the node in place. Docs keeps a single 30 in its child list,
  // and the name becomes the new one.
  StoreNode(part, MakeNode(docs, "new.txt", NodeKind::File, 30), true);
  EXPECT_EQ(test::ChildIds(part, docs), (std::vector<uint32_t>{30}));
  EXPECT_EQ(test::NameAt(part, 30), "new.txt");

  // A node that names itself as its parent is not added to its own child list, so the root's list
  // stays empty.
  StoreNode(part, MakeNode(kRootNodeId, ".", NodeKind::Folder, kRootNodeId), true);  // its own parent
  EXPECT_TRUE(test::ChildIds(part, kRootNodeId).empty());
}

TEST_F(NodeTableTest, CompactionKeepsEveryParentAndChildReference) {
  PartInfo part = NewCatalogue();
  // Folders and files interleaved with 6000 freed slots, so that every node
  // above the first gap moves.
  std::vector<uint32_t> doomed;
  // Each filler call adds 1000 root files whose ids are recorded for freeing. The calls are
  // interleaved with the real nodes, so gaps lie below most of them.
  auto filler = [&] {
    for (int i = 0; i < 1000; ++i) doomed.push_back(Add(part, kRootNodeId, "x", NodeKind::File));
  };
  filler();
  const uint32_t photos = Add(part, kRootNodeId, "Photos", NodeKind::Folder);
  filler();
  const uint32_t trip = Add(part, photos, "trip", NodeKind::Folder);
  filler();
  Add(part, trip, "a.jpg", NodeKind::File);
  filler();
  Add(part, photos, "b.jpg", NodeKind::DeletedFile);
  const uint32_t gone = Add(part, photos, "gone", NodeKind::Folder);
  filler();
  Add(part, gone, "orphan.jpg", NodeKind::File);  // its parent is freed below
  filler();
  Add(part, kLostNodeId, "lost.doc", NodeKind::DeletedFile);
  filler();
  for (uint32_t id : doomed) FreeNode(part.table.Slot(id));
  LinkTree(part);
  // gone is freed after linking, so orphan.jpg keeps a parent id that no longer names a node.
  // Neither of them appears in TreePaths.
  FreeNode(part.table.Slot(gone));

  const std::set<std::string> before = TreePaths(part);
  CompactNodeTable(part);

  EXPECT_EQ(TreePaths(part), before);
  EXPECT_EQ(before, (std::set<std::string>{"Lost Files*/", "Lost Files*/lost.doc*", "Photos/", "Photos/b.jpg*",
                                           "Photos/trip/", "Photos/trip/a.jpg"}));
  // Every valid node sits in its parent's list and names a valid parent,
  // except the orphan, whose parent reference no longer names anything.
  uint32_t valid = 0;
  // Eight valid nodes remain: the root, the lost-files folder and six added nodes. The six added
  // nodes move down to ids 6 to 11, which gives a nodeCount of 12.
  for (uint32_t id = 1; id < part.table.nodeCount; ++id) {
    const FileNode* node = GetNode(part, id);
    if (!node) continue;
    ++valid;
    if (NameOf(part, *node) == "orphan.jpg") {
      EXPECT_EQ(GetNode(part, node->parentId), nullptr);
      continue;
    }
    const FileNode* parent = GetNode(part, node->parentId);
    ASSERT_NE(parent, nullptr) << NameOf(part, *node);
    // The root is skipped here because it is not expected to appear in a child list.
    if (id != kRootNodeId) {
      const std::span<const uint32_t> siblings = ChildrenOf(part, *parent);
      EXPECT_NE(std::count(siblings.begin(), siblings.end(), id), 0) << NameOf(part, *node);
    }
  }
  EXPECT_EQ(valid, 8u);
  EXPECT_EQ(part.table.nodeCount, 12u);
  EXPECT_EQ(part.table.capacity(), 12u);  // more than 3000 spare entries are given back
}

TEST_F(NodeTableTest, FewFreedIdsAreLeftInPlace) {
  PartInfo part = NewCatalogue();
  const uint32_t a = Add(part, kRootNodeId, "a", NodeKind::File);
  const uint32_t b = Add(part, kRootNodeId, "b", NodeKind::File);
  const uint32_t c = Add(part, kRootNodeId, "c", NodeKind::File);
  FreeNode(part.table.Slot(a));
  FreeNode(part.table.Slot(c));
  // Only two ids are free, so b keeps its id and a's slot stays free in place. c was the last id,
  // so trimming it gives nodeCount b + 1.
  CompactNodeTable(part);
  EXPECT_EQ(test::NameAt(part, b), "b");
  EXPECT_EQ(part.table.nodeCount, b + 1);  // trailing freed ids are dropped
}

TEST_F(NodeTableTest, CopiedCatalogueOwnsItsOwnNodes) {
  PartInfo source = NewCatalogue();
  source.displayName = "Data";
  source.allocTable = {1, 2, 3};
  source.extraTable = {4};
  const uint32_t docs = Add(source, kRootNodeId, "Docs", NodeKind::Folder);
  Add(source, docs, "a.txt", NodeKind::File);
  LinkTree(source);

  PartInfo copy;
  CopyCatalogue(source, copy);
  // NameAt returns a reference, so this renames the source after the copy was made. The copy must
  // still show "Docs".
  test::NameAt(source, docs) = "Renamed";
  ClearNodeTable(source);

  EXPECT_EQ(copy.displayName, "Data");
  EXPECT_EQ(copy.allocTable, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(copy.extraTable, (std::vector<uint8_t>{4}));
  // The copy's capacity is trimmed to its node count. ClearNodeTable empties the source's nodes
  // and its allocation table.
  EXPECT_EQ(copy.table.capacity(), copy.table.nodeCount);
  EXPECT_EQ(TreePaths(copy), (std::set<std::string>{"Docs/", "Docs/a.txt", "Lost Files*/"}));
  EXPECT_EQ(source.table.nodeCount, 0u);
  EXPECT_TRUE(source.allocTable.empty());

  PartInfo moved = std::move(copy);  // a record hands its table over by move
  EXPECT_EQ(TreePaths(moved).size(), 3u);
}

// The folders the program makes, the recycle bin and the catalogue of files
// found by type are named by the texts installed when they are shown, not
// when the catalogue was made: the catalogue keeps no text of a language.
TEST_F(NodeTableTest, ProgramFoldersAreNamedWhenShown) {
  PartInfo part = NewCatalogue();  // made while the English texts were installed
  NodeValue bin = MakeNode(kRootNodeId, "$RECYCLE.BIN", NodeKind::Folder);
  MarkRecycleBin(bin);
  const uint32_t binId = StoreNode(part, std::move(bin), false);
  const uint32_t keyLike = Add(part, kRootNodeId, "FileLost", NodeKind::Folder);
  LinkTree(part);
  PartInfo found;
  found.fsKind = FsKind::FoundFiles;
  CreateRootAndLostFolders(found);
  ASSERT_NE(EnsureTypeFolder(46, found), nullptr);  // jpg, below the photos
  PartInfo volume;
  volume.fsKind = FsKind::Fat32;
  volume.volumeLabel = "FileLost";

  // These texts replace the English ones after every catalogue below was built. Each expected name
  // must therefore come from the texts as they are at the time ShownName or ShownLabel is called.
  InstallTexts({{"FileLost", "丢失的文件"},
                {"RecycleBin", "回收站"},
                {"Photo", "照片"},
                {"FindFile", "按类型找到的文件"}});
  struct Case {
    const char* what;
    std::string shown;
    const char* expected;
  };
  // Only marked program folders, the found-files label and its categories are looked up in the
  // texts. A user folder or a volume label that happens to equal a text key is shown as stored,
  // and a type folder shows its extension.
  const Case cases[] = {
      {"lost files", ShownName(part, *GetNode(part, kLostNodeId)), "丢失的文件"},
      {"recycle bin", ShownName(part, *GetNode(part, binId)), "回收站"},
      {"a folder the disk names like a key", ShownName(part, *GetNode(part, keyLike)), "FileLost"},
      {"category of found files", ShownName(found, *GetNode(found, kCategoryPhoto)), "照片"},
      {"type folder", ShownName(found, *GetNode(found, 46)), "jpg"},
      {"found files", ShownLabel(found), "按类型找到的文件"},
      {"a volume's label", ShownLabel(volume), "FileLost"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected) << c.what;
  // NameOf still returns the name stored on disk, while ShownName returns the bin text.
  EXPECT_EQ(NameOf(part, *GetNode(part, binId)), "$RECYCLE.BIN");
  EXPECT_EQ(TreePaths(part), (std::set<std::string>{"丢失的文件*/", "回收站*/", "FileLost/"}));
  // A path the user copies from a listing names the folder shown.
  EXPECT_EQ(FindChildByName(part, kRootNodeId, "回收站"), binId);
  EXPECT_EQ(FindChildByName(part, kRootNodeId, "FileLost"), keyLike);
}

TEST(ExplicitExtentsTest, RoundTripsAndNeverReadsPastTheBytes) {
  PartInfo part;
  part.fsKind = FsKind::FoundFiles;
  NodeValue node = MakeNode(kRootNodeId, "video.mp4", NodeKind::File);
  const Extent extents[] = {{100, 8}, {0x1'0000'0000ULL, 16}};
  // Setting the extents stores their count in dataRef and sets the flag. The start of the second
  // extent is above 32 bits and must survive the round trip through StoreNode.
  SetExplicitExtents(node, extents);
  EXPECT_EQ(node.dataRef, 2u);
  EXPECT_TRUE(node.flags & FileNode::kExplicitExtents);
  const FileNode& stored = *GetNode(part, StoreNode(part, node, false));
  ASSERT_EQ(ExplicitExtents(part, stored).size(), 2u);
  EXPECT_EQ(ExplicitExtents(part, stored)[1].startSector, 0x1'0000'0000ULL);

  // The count read back is limited by the bytes present: 24 bytes give only one extent, whatever
  // dataRef claims.
  node.dataRef = 1000;  // a count that claims more than the bytes hold
  node.dataExtents.resize(24);
  EXPECT_EQ(ExplicitExtents(part, *GetNode(part, StoreNode(part, node, false))).size(), 1u);
}

}  // namespace
}  // namespace vorsa
