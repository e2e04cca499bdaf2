// Catalogues whose ids run past 3,000,000, as the MFT record numbers of a busy
// system disk or a file server do. Each is checked against the same files at
// small ids: the large catalogue must behave exactly like the small one.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "catalogue/result_set.h"
#include "tests/catalogue/catalogue_builder.h"
#include "tests/catalogue/result_rows.h"
#include "tests/support/node_values.h"

namespace vorsa {
namespace {

constexpr uint32_t kShift = 3'000'000;

uint32_t Shifted(uint32_t id) { return id > kRootNodeId ? id + kShift : id; }

// The sample files of the result-set tests with every id above the root moved
// up by kShift.
std::vector<test::Row> ShiftedRows() {
  std::vector<test::Row> rows = test::SampleRows();
  for (test::Row& row : rows) {
    row.id = Shifted(row.id);
    row.parent = Shifted(row.parent);
  }
  return rows;
}

class LargeIdsTest : public test::ResultSetTest {};

TEST_F(LargeIdsTest, StoresLinksWalksAndCompactsIdsAboveThreeMillion) {
  PartInfo small = test::CatalogueOf(test::SampleRows());
  PartInfo large = test::CatalogueOf(ShiftedRows());
  ASSERT_EQ(test::NameAt(large, kShift + 8), "IMG_0001.jpg");
  EXPECT_EQ(test::TreePaths(large), test::TreePaths(small));
  EXPECT_EQ(GetNode(large, kShift + 6)->filesBelow, GetNode(small, 6)->filesBelow);

  std::vector<uint32_t> below;
  std::vector<uint32_t> belowSmall;
  CollectSubtree(large, kShift + 6, below);
  CollectSubtree(small, 6, belowSmall);
  std::transform(belowSmall.begin(), belowSmall.end(), belowSmall.begin(), Shifted);
  EXPECT_EQ(below, belowSmall);
  EXPECT_EQ(CountAndPrune(large, kRootNodeId), CountAndPrune(small, kRootNodeId));

  // Three million free ids below the nodes: every node moves down.
  const std::set<std::string> paths = test::TreePaths(large);
  CompactNodeTable(large);
  EXPECT_EQ(test::TreePaths(large), paths);
  EXPECT_EQ(large.table.nodeCount, small.table.nodeCount);
  EXPECT_EQ(large.table.capacity(), large.table.nodeCount);
}

// What a view lists below its root: each file entry and the node it shows.
std::vector<std::pair<uint32_t, uint32_t>> ViewFiles(const ResultSet& set, uint32_t view) {
  std::vector<std::pair<uint32_t, uint32_t>> files;
  std::vector<uint32_t> stack{kRootNodeId};
  while (!stack.empty()) {
    const NodeRef ref{NodeRef::kViewBit | view, stack.back()};
    stack.pop_back();
    for (uint32_t entry : set.ListVisibleChildren(ref, false)) {
      const std::optional<FileNode> node = set.ResolveNode(NodeRef{ref.catalogue, entry});
      if (node->IsFolder())
        stack.push_back(entry);
      else
        files.emplace_back(entry, node->id);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(LargeIdsTest, TheResultSetAndItsViewsShowIdsAboveThreeMillion) {
  ResultSet small(true);
  ResultSet large(true);
  small.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);
  large.AddCatalogue(test::CatalogueOf(ShiftedRows()), nullptr, false);

  for (uint32_t view = 0; view < kViewCount; ++view) {
    std::vector<std::pair<uint32_t, uint32_t>> expected = ViewFiles(small, view);
    ASSERT_FALSE(expected.empty()) << view;
    for (auto& [entry, nodeId] : expected) nodeId = Shifted(nodeId);
    EXPECT_EQ(ViewFiles(large, view), expected) << view;
    EXPECT_EQ(large.ViewFileCount(view), small.ViewFileCount(view)) << view;
  }

  const NodeRef photos{ResultSet::kFirstFileSystemIndex, kShift + 6};
  EXPECT_EQ(large.NodePathIds(NodeRef{photos.catalogue, kShift + 8}),
            (std::vector<uint32_t>{kShift + 8, kShift + 7, kShift + 6, kRootNodeId}));
  ASSERT_TRUE(large.ToggleCheck(photos, nullptr));
  ASSERT_TRUE(small.ToggleCheck(NodeRef{photos.catalogue, 6}, nullptr));
  EXPECT_EQ(large.CountCheckedFiles().files, small.CountCheckedFiles().files);
  EXPECT_EQ(large.CountCheckedFiles().bytes, small.CountCheckedFiles().bytes);

  SearchFilter filter = DefaultSearchFilter(PackedTimeNow());
  filter.keywords = "*.jpg";
  large.SetSearchFilter(filter);
  ASSERT_TRUE(large.ApplySearch());
  large.SetViewCode(kViewSearchResult);
  EXPECT_EQ(large.ListVisibleChildren(photos, false), (std::vector<uint32_t>{kShift + 7, kShift + 10}));
}

TEST_F(LargeIdsTest, IdsStayWithinWhatTheVolumeAndTheMemoryHold) {
  PartInfo part = test::NewCatalogue();
  SetNodeIdLimit(part, 5000);  // the volume's MFT holds 5000 records
  EXPECT_EQ(test::Add(part, kRootNodeId, "last", NodeKind::File, 4999), 4999u);
  EXPECT_EQ(test::Add(part, kRootNodeId, "beyond", NodeKind::File, 5000), 0u);
  EXPECT_EQ(part.table.capacity(), 5000u);
  PartInfo copy;
  CopyCatalogue(part, copy);  // the copy keeps the volume's limit
  EXPECT_EQ(test::Add(copy, kRootNodeId, "beyond", NodeKind::File, 5000), 0u);

  // An id from damaged metadata near the ceiling would ask for a table of
  // 256 GiB; without a volume limit, memory refuses it.
  if (MemoryEntryLimit(sizeof(FileNode)) >= kNodeIdCeiling - 1) GTEST_SKIP() << "a machine with 512 GiB of memory";
  PartInfo unlimited = test::NewCatalogue();
  EXPECT_EQ(test::Add(unlimited, kRootNodeId, "damaged", NodeKind::File, kNodeIdCeiling - 1), 0u);
  EXPECT_EQ(test::Add(unlimited, kRootNodeId, "next", NodeKind::File), kRootNodeId + 1);
}

// A view holds an entry for every file of every catalogue, so it outgrows
// any one catalogue.
TEST(LargeViewTest, TakesEntriesPastFourMillion) {
  ViewCatalogue view = MakeViewCatalogue(ViewKind::ByType);
  constexpr uint32_t kFar = 0x400000 + 1;
  EXPECT_EQ(StoreViewEntry(view, ViewEntry{kFar, kRootNodeId, {}, 4, kShift + 8}), kFar);
  EXPECT_EQ(view.entries[kRootNodeId].children, (std::vector<uint32_t>{kFar}));
  EXPECT_EQ(StoreViewEntry(view, ViewEntry{0, kRootNodeId, {}, 4, kShift + 9}), kFar + 1);
}

}  // namespace
}  // namespace vorsa
