/*
 * Tests tree building in catalogue/tree. WalkTree and TreeWalk offer each node once despite
 * damaged child lists. LinkTree hangs every valid node below a folder parent or the lost-files
 * folder and cuts parent cycles. The tests also cover CountAndPrune, which counts files and drops
 * folders without any, GroupLostFiles, which splits long lost-file lists, EnsureTypeFolder for
 * carved files, and child lookups. Random damaged parents check that linking and then splitting
 * always yield one tree.
 */
#include "catalogue/tree.h"

#include <gtest/gtest.h>

#include "catalogue/selection.h"
#include "catalogue/tree_walk.h"
#include "tests/catalogue/catalogue_builder.h"
#include "tests/support/node_values.h"

namespace vorsa {
namespace {

using test::Add;
using test::kLostName;
using test::NewCatalogue;
using test::TreePaths;

class TreeTest : public test::CatalogueTest {};

// Child lists as damaged metadata leaves them: a child listed twice, a node
// listing itself, its ancestor or the root, an id past the table.
TEST(TreeWalkTest, OffersEveryNodeOnceWhateverTheListsHold) {
  // Child lists indexed by id, with 20 as the table size given to the walk, so 99 lies outside it.
  std::vector<std::vector<uint32_t>> lists(20);
  lists[5] = {6, 7, 5, 99, 6};
  lists[6] = {8, 6, 5};
  lists[7] = {8, 9};
  lists[8] = {6, 7};
  auto children = [&](uint32_t id) { return std::span<const uint32_t>(lists[id]); };
  struct Row {
    uint32_t refused;  // a node the walk may not go below
    std::vector<uint32_t> entered, left;
  };
  // Trace for row one: 6 is entered, then 8 below it, then 7 below 8 and 9 below 7. Nodes are left
  // in reverse, and 5 last. The start node is left but never entered. In row two, 8 is entered but
  // refused, so 8 is never left and 7 is reached from the root instead.
  const Row rows[] = {
      {0, {6, 8, 7, 9}, {9, 7, 8, 6, 5}},
      {8, {6, 8, 7, 9}, {6, 9, 7, 5}},  // 7 is then reached from the root instead
  };
  for (const Row& row : rows) {
    std::vector<uint32_t> entered, left;
    WalkTree(
        5, 20, children,
        [&](uint32_t id) {
          entered.push_back(id);
          return id != row.refused;
        },
        [&](uint32_t id) { left.push_back(id); });
    EXPECT_EQ(entered, row.entered) << row.refused;
    EXPECT_EQ(left, row.left) << row.refused;
  }

  // Walks of one object share what they met: after 7, 8 and 9 the walk from
  // the root offers only 6.
  TreeWalk walk(20);
  // Starting at 7 with 8 refused enters 8 and 9; 8 still counts as met.
  walk.Walk(7, children, [](uint32_t id) { return id != 8; }, [](uint32_t) {});
  EXPECT_TRUE(walk.Met(8));
  EXPECT_FALSE(walk.Met(6));
  std::vector<uint32_t> second;
  auto record = [&](uint32_t id) {
    second.push_back(id);
    return true;
  };
  // Only 6 is offered: its children 8 and 5 and the root's other children 7, 5 and 99 are already
  // met or outside the table.
  walk.Walk(5, children, record, [](uint32_t) {});
  EXPECT_EQ(second, (std::vector<uint32_t>{6}));
}

TEST_F(TreeTest, NodesWithoutAFolderAsParentGoToTheLostFiles) {
  PartInfo part = NewCatalogue();
  const uint32_t dir = Add(part, kRootNodeId, "Dir", NodeKind::Folder);
  const uint32_t file = Add(part, kRootNodeId, "file.txt", NodeKind::File);
  const uint32_t gone = Add(part, kRootNodeId, "gone", NodeKind::Folder);
  const uint32_t old = Add(part, kRootNodeId, "Old", NodeKind::DeletedFolder);
  FreeNode(part.table.Slot(gone));
  struct Row {
    uint32_t parent;
    uint32_t linkedTo;
  };
  // A parent that is missing, outside the table, freed or a file sends the node to the lost files.
  // A live folder of either kind keeps it.
  const Row rows[] = {
      {0, kLostNodeId},      {500, kLostNodeId},         // no parent, one beyond the table
      {gone, kLostNodeId},   {file, kLostNodeId},        // a freed slot, a file
      {dir, dir},            {old, old},                 // folders of either kind
      {kLostNodeId, kLostNodeId},
  };
  std::vector<uint32_t> ids;
  for (const Row& row : rows)
    ids.push_back(Add(part, row.parent, "n" + std::to_string(row.parent), NodeKind::DeletedFile));
  LinkTree(part);
  for (size_t i = 0; i < ids.size(); ++i) {
    const FileNode* node = GetNode(part, ids[i]);
    EXPECT_EQ(node->parentId, rows[i].linkedTo) << rows[i].parent;
    const std::vector<uint32_t> siblings = ListChildren(part, rows[i].linkedTo, false);
    EXPECT_NE(std::find(siblings.begin(), siblings.end(), ids[i]), siblings.end()) << rows[i].parent;
  }
  // The lost-files folder itself ends up below the root.
  EXPECT_EQ(GetNode(part, kLostNodeId)->parentId, kRootNodeId);
}

TEST_F(TreeTest, ParentCyclesAreCutAndHungBelowTheLostFiles) {
  PartInfo part = NewCatalogue();
  // The last argument fixes the node's id, so parents can be named before they exist.
  Add(part, 11, "A", NodeKind::Folder, 10);  // A is B's parent and B is A's
  Add(part, 10, "B", NodeKind::Folder, 11);
  Add(part, 10, "f", NodeKind::File, 12);
  Add(part, 13, "Self", NodeKind::Folder, 13);  // its own parent
  Add(part, 13, "g", NodeKind::DeletedFile, 14);
  LinkTree(part);

  const std::string lost = std::string(kLostName) + "*/";
  // A went below the lost files, and B kept A as its parent, which broke the cycle; Self was
  // rehung the same way.
  EXPECT_EQ(TreePaths(part), (std::set<std::string>{lost, lost + "A/", lost + "A/B/", lost + "A/f", lost + "Self/",
                                                    lost + "Self/g*"}));
  std::vector<uint32_t> below;
  // The subtree starts with the node itself.
  CollectSubtree(part, 10, below);
  EXPECT_EQ(below, (std::vector<uint32_t>{10, 11, 12}));
  // f and g are the two files below the root; a deleted file counts too.
  EXPECT_EQ(CountAndPrune(part, kRootNodeId), 2u);
}

TEST_F(TreeTest, LostFilesFolderCaughtInACycleReturnsBelowTheRoot) {
  PartInfo part = NewCatalogue();
  Add(part, kLostNodeId, "X", NodeKind::Folder, 20);
  Add(part, 20, "x.txt", NodeKind::File, 21);
  // Making a descendant the lost-files folder's parent closes a cycle; linking must hang the
  // folder below the root again.
  part.table.Slot(kLostNodeId).parentId = 20;
  LinkTree(part);
  const std::string lost = std::string(kLostName) + "*/";
  EXPECT_EQ(TreePaths(part), (std::set<std::string>{lost, lost + "X/", lost + "X/x.txt"}));
}

// Every valid node is reached from the root exactly once, listed below its
// own parent.
void ExpectOneTree(const PartInfo& part, uint32_t seed) {
  // TreePaths leaves out the root, hence the +1.
  uint32_t valid = 0;
  for (uint32_t id = 1; id < part.table.nodeCount; ++id) valid += part.table.IsValid(id);
  std::vector<uint32_t> reached;
  CollectSubtree(part, kRootNodeId, reached);
  EXPECT_EQ(reached.size(), valid) << seed;
  EXPECT_EQ(TreePaths(part).size() + 1, valid) << seed;
}

// Parent ids as damaged metadata gives them: cycles, files and freed slots as
// parents, and enough freed ids that splitting compacts both halves.
TEST_F(TreeTest, RandomParentsAlwaysLinkIntoOneTree) {
  // A fixed linear congruential generator per seed makes every run repeat the same tree.
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    PartInfo part = NewCatalogue();
    uint32_t state = seed;
    auto next = [&state](uint32_t bound) {
      state = state * 1103515245u + 12345u;
      return (state >> 8) % bound;
    };
    constexpr uint32_t kNodes = 6000;
    for (uint32_t id = 6; id < 6 + kNodes; ++id)
      Add(part, next(6 + kNodes + 20), "n" + std::to_string(id), static_cast<NodeKind>(next(4)), id);
    for (uint32_t id = 6; id < 6 + kNodes; ++id)
      if (next(10) < 9) FreeNode(part.table.Slot(id));
    LinkTree(part);
    ExpectOneTree(part, seed);

    PartInfo deleted;
    SplitNormalAndDeleted(part, deleted);
    ExpectOneTree(part, seed);
    ExpectOneTree(deleted, seed);
  }
}

TEST_F(TreeTest, LinkingWithoutARootMakesNoNodeItsOwnChild) {
  // No root is added here, so LinkTree works without one.
  PartInfo part;
  part.fsKind = FsKind::Ntfs;
  Add(part, 0, "lost", NodeKind::DeletedFolder, kLostNodeId);
  Add(part, 99, "a.txt", NodeKind::File, 6);
  LinkTree(part);
  // a.txt's parent 99 does not exist, so it lands in the lost folder. The lost folder's parent 0
  // must not make it its own child.
  EXPECT_EQ(test::ChildIds(part, kLostNodeId), (std::vector<uint32_t>{6}));
  EXPECT_EQ(CountAndPrune(part, kLostNodeId), 1u);
}

TEST_F(TreeTest, RecycleBinPassRunsForNtfsAndRebuiltFatFoldersOnly) {
  const std::pair<FsKind, bool> rows[] = {
      {FsKind::Ntfs, true}, {FsKind::FatFragments, true}, {FsKind::Fat32, false},
      {FsKind::Exfat, false}, {FsKind::FoundFiles, false},
  };
  for (const auto& [kind, runs] : rows) {
    PartInfo part = NewCatalogue(kind);
    int calls = 0;
    // The optional pass runs after linking, once the lost-files folder already hangs below the
    // root.
    LinkTree(part, [&](PartInfo& linked) {
      ++calls;
      EXPECT_EQ(linked.table.Slot(kLostNodeId).parentId, kRootNodeId);  // the tree is complete first
    });
    EXPECT_EQ(calls, runs ? 1 : 0) << static_cast<int>(kind);
  }
}

TEST_F(TreeTest, CountingPrunesFoldersWithoutFiles) {
  PartInfo part = NewCatalogue();
  const uint32_t a = Add(part, kRootNodeId, "A", NodeKind::Folder);
  const uint32_t empty = Add(part, a, "empty", NodeKind::Folder);
  Add(part, empty, "emptier", NodeKind::DeletedFolder);
  const uint32_t deep = Add(part, a, "deep", NodeKind::Folder);
  const uint32_t deeper = Add(part, deep, "deeper", NodeKind::Folder);
  Add(part, deeper, "x.doc", NodeKind::DeletedFile);
  Add(part, a, "y.doc", NodeKind::File);
  LinkTree(part);
  // A child list naming a node twice counts it once.
  std::vector<uint32_t> twice = test::ChildIds(part, a);
  twice.push_back(twice.back());
  part.table.SetChildren(part.table.Slot(a), twice);

  // Counting below a folder returns its count but leaves the table's fileCount alone.
  EXPECT_EQ(CountAndPrune(part, deep), 1u);
  EXPECT_EQ(part.table.fileCount, 0);  // only counting the root sets it
  EXPECT_EQ(CountAndPrune(part, kRootNodeId), 2u);
  EXPECT_EQ(part.table.fileCount, 2);
  // empty holds only an empty deleted folder, and the lost-files folder holds nothing, so both are
  // pruned; deep holds a file far down and stays.
  EXPECT_EQ(GetNode(part, empty), nullptr);
  EXPECT_EQ(GetNode(part, kLostNodeId), nullptr);
  EXPECT_EQ(TreePaths(part),
            (std::set<std::string>{"A/", "A/deep/", "A/deep/deeper/", "A/deep/deeper/x.doc*", "A/y.doc"}));
}

TEST_F(TreeTest, LostFilesAreGroupedInFoldersOf300) {
  PartInfo part = NewCatalogue();
  // 30100 files in groups of 300 make 100 full groups and one of 100, so 101 groups named 000
  // through 100.
  for (int i = 0; i < 30100; ++i) Add(part, kLostNodeId, "f" + std::to_string(i), NodeKind::DeletedFile);
  LinkTree(part);
  GroupLostFiles(part);

  const std::vector<uint32_t> groups = ListChildren(part, kLostNodeId, false);
  ASSERT_EQ(groups.size(), 101u);  // more than the 100 ids a fixed margin would allow for
  EXPECT_EQ(test::NameAt(part, groups.front()), "000");
  EXPECT_EQ(test::NameAt(part, groups.back()), "100");
  EXPECT_EQ(GetNode(part, groups.back())->kind(), NodeKind::DeletedFolder);
  EXPECT_EQ(ListChildren(part, groups.back(), false).size(), 100u);
  const uint32_t first = ListChildren(part, groups[1], false).front();
  // Files keep their order, so group 1 starts with the 301st file, f300.
  EXPECT_EQ(test::NameAt(part, first), "f300");
  EXPECT_EQ(GetNode(part, first)->parentId, groups[1]);
  // Grouping adds folders only; the file count is unchanged.
  EXPECT_EQ(CountAndPrune(part, kRootNodeId), 30100u);
}

TEST_F(TreeTest, LostFilesStayUngroupedWithoutIdsForEveryGroup) {
  PartInfo part = NewCatalogue();
  for (int i = 0; i < 30100; ++i) Add(part, kLostNodeId, "f", NodeKind::DeletedFile);
  LinkTree(part);
  // 101 group folders would need 101 new ids, but only 100 are left, so nothing is grouped and no
  // id is used.
  SetNodeIdLimit(part, part.table.nodeCount + 100);  // room for 100 more ids, 101 needed
  const uint32_t count = part.table.nodeCount;
  GroupLostFiles(part);
  EXPECT_EQ(ListChildren(part, kLostNodeId, false).size(), 30100u);
  EXPECT_EQ(part.table.nodeCount, count);

  PartInfo few = NewCatalogue();
  for (int i = 0; i < 300; ++i) Add(few, kLostNodeId, "f", NodeKind::DeletedFile);
  LinkTree(few);
  GroupLostFiles(few);
  // Exactly 300 lost files also stay in one list.
  EXPECT_EQ(ListChildren(few, kLostNodeId, false).size(), 300u);
}

TEST_F(TreeTest, TypeFoldersAreMadeOnceBelowTheirCategory) {
  PartInfo part;
  part.fsKind = FsKind::FoundFiles;
  // A found-files catalogue with only its root, so category and type folders must be made on
  // demand.
  Add(part, kRootNodeId, ".", NodeKind::Folder, kRootNodeId);
  // The type folder takes the type id 46 as its node id, below category node 7 ("Photo"). A second
  // request returns the same node.
  FileNode* jpg = EnsureTypeFolder(46, part);
  ASSERT_NE(jpg, nullptr);
  EXPECT_EQ(NameOf(part, *jpg), "jpg");
  EXPECT_EQ(jpg->parentId, 7u);
  EXPECT_EQ(EnsureTypeFolder(46, part), GetNode(part, 46));
  ASSERT_NE(EnsureTypeFolder(51, part), nullptr);
  EXPECT_EQ(StoreNode(part, MakeNode(46, "0x800.jpg", NodeKind::File), true), kFirstCarvedFileId);
  EXPECT_EQ(TreePaths(part), (std::set<std::string>{"Photo/", "Photo/jpg/", "Photo/tif/", "Photo/jpg/0x800.jpg"}));
  // Type ids outside the known range, negative or huge, yield no folder.
  for (TypeId none : {0, 115, 150, 200, 238, -1, 100000}) EXPECT_EQ(EnsureTypeFolder(none, part), nullptr) << none;
}

TEST_F(TreeTest, ChildLookupsSkipInvalidChildrenAndTheRoot) {
  PartInfo part = NewCatalogue();
  const uint32_t dir = Add(part, kRootNodeId, "Dir", NodeKind::Folder);
  const uint32_t sub = Add(part, dir, "Sub", NodeKind::DeletedFolder);
  const uint32_t file = Add(part, dir, "sub", NodeKind::File);
  LinkTree(part);
  // A child list holding the root and an id past the table; lookups skip both.
  std::vector<uint32_t> odd{kRootNodeId, 900};
  for (uint32_t child : test::ChildIds(part, dir)) odd.push_back(child);
  part.table.SetChildren(part.table.Slot(dir), odd);

  EXPECT_EQ(ListChildren(part, dir, false), (std::vector<uint32_t>{sub, file}));
  // With true only folders are listed.
  EXPECT_EQ(ListChildren(part, dir, true), (std::vector<uint32_t>{sub}));
  EXPECT_TRUE(ListChildren(part, file, false).empty());
  EXPECT_EQ(FindChildByName(part, dir, "sub"), file);  // names compare exactly
  EXPECT_EQ(FindChildByName(part, dir, "Sub"), sub);
  EXPECT_EQ(FindChildByName(part, dir, "SUB"), std::nullopt);
  EXPECT_EQ(FindChildByName(part, file, "x"), std::nullopt);
}

}  // namespace
}  // namespace vorsa
