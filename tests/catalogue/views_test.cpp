/*
 * Tests how files are filed into the result set's views: view 0 by type (category, then type, then
 * files), views 1 and 2 by created and modified date (year, month, day folders). The first tests
 * check the day, month and year id arithmetic and the ordering of date folder entries on their
 * own. The rest build a ResultSet from the sample rows with AddCatalogue, then check file counts,
 * labels, display text and node paths through the view NodeRefs. They also check filing with
 * classification off, with a stop already requested, and the progress filing posts to the current
 * job.
 */
#include "catalogue/views.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "carve/file_types.h"
#include "foundation/jobs.h"
#include "foundation/status_slot.h"
#include "tests/catalogue/result_rows.h"

namespace vorsa {
namespace {

using test::Row;
using test::Time;

constexpr uint32_t kFirstFs = ResultSet::kFirstFileSystemIndex;
// Marks a catalogue index as a view by setting kViewBit, so its ids are looked up in the view's
// entries.
NodeRef View(uint32_t view, uint32_t id) { return NodeRef{NodeRef::kViewBit | view, id}; }

TEST(DateFolders, OnlyValidDatesHaveADayFolder) {
  struct Case {
    PackedTime time;
    std::optional<uint32_t> day;
  };
  // Month ids follow as 2040 + 12 * (year - 1980) + month - 1, so March 2019 is 2040 + 468 + 2 =
  // 2510. The last valid day, 2039-12-31, is 2760 + 31 * (12 * 59 + 11) + 30 = 25079.
  const Case cases[] = {
      {Time(2019, 3, 7), 17336},  // 2760 + 31 * (12 * 39 + 2) + 6
      {Time(1980, 1, 1), 2760},
      {Time(2039, 12, 31), 25079},
      {0, std::nullopt},                     // month and day 0 would give key 2728, a month folder of 2037
      {test::kMonthZero, std::nullopt},      // would give the key of 2018-12-07
      {(39u << 26) | (13u << 22) | (1u << 17), std::nullopt},  // month 13
      {(39u << 26) | (3u << 22), std::nullopt},                 // day 0
      {Time(2040, 1, 1), std::nullopt},      // key 25,080 and beyond: ids of file entries
      {Time(2043, 6, 1), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DayFolderOf(c.time), c.day) << std::hex << c.time;

  // Only ids from kFirstDayId to kLastDayId are days; anything outside, or a year id, gives no
  // folders.
  EXPECT_FALSE(DateFoldersAbove(kFirstDayId - 1));
  EXPECT_FALSE(DateFoldersAbove(kLastDayId + 1));
  EXPECT_FALSE(DateFoldersAbove(1980));  // a year id is no day
  const std::optional<DateFolderIds> march2019 = DateFoldersAbove(17336);
  ASSERT_TRUE(march2019);
  EXPECT_EQ(march2019->year, 2019u);
  EXPECT_EQ(march2019->month, 2510u);
  // December 2039 gives 2040 + 12 * 59 + 11 = 2759, the last month id.
  EXPECT_EQ(DateFoldersAbove(kLastDayId)->month, 2759u);
}

// Inserting out of order must still leave each folder's children sorted ascending, with shared
// year and month folders made once.
TEST(DateFolders, EntriesAreKeptInCalendarOrder) {
  ViewCatalogue view = MakeViewCatalogue(ViewKind::ByCreated);
  for (PackedTime time : {Time(2019, 3, 7), Time(1999, 1, 1), Time(2019, 3, 1), Time(2019, 1, 9), Time(2021, 5, 5)})
    EnsureDateEntries(view, *DayFolderOf(time), 1);
  EnsureDateEntries(view, 2040, 1);  // a month id is refused
  EXPECT_EQ(view.entries[kRootNodeId].children, (std::vector<uint32_t>{1999, 2019, 2021}));
  EXPECT_EQ(view.entries[2019].children, (std::vector<uint32_t>{2508, 2510}));
  EXPECT_EQ(view.entries[2510].children, (std::vector<uint32_t>{*DayFolderOf(Time(2019, 3, 1)), 17336}));
  EXPECT_EQ(view.entries[17336].catalogueIndex, 1u);
  // File entries take ids from kFirstDateViewFileId up, so creating only folders leaves count at
  // that first file id.
  EXPECT_EQ(view.count, kFirstDateViewFileId) << "folder entries never grow a date view";
}

class ViewsTest : public test::ResultSetTest {};

// Resolves each child through the folder's own catalogue index, so view ids are looked up in the
// view.
std::set<std::string> NamesBelow(const ResultSet& set, NodeRef folder) {
  std::set<std::string> names;
  for (uint32_t id : set.ListVisibleChildren(folder, false))
    names.insert(set.ResolveNode(NodeRef{folder.catalogue, id})->name);
  return names;
}

TEST_F(ViewsTest, FilingMatchesAReferenceCount) {
  ResultSet set(true);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);

  // The rule each view follows, stated over the rows.
  uint32_t expected[kViewCount] = {};
  for (const Row& row : test::SampleRows()) {
    // Only file rows are filed; folders, deleted or not, never count.
    if (row.kind == NodeKind::Folder || row.kind == NodeKind::DeletedFolder) continue;
    expected[0] += IsFileType(TypeIdFromFileName(row.name));
    auto dated = [](PackedTime t) {
      const CivilTime c = DecodePackedTime(t);
      // The same rule DayFolderOf keeps: no zero time, a year below 2040, a month of 1 to 12, and
      // a day of at least 1.
      return t != 0 && c.year < 2040 && c.month >= 1 && c.month <= 12 && c.day >= 1;
    };
    expected[1] += dated(row.created);
    expected[2] += dated(row.modified);
  }
  EXPECT_EQ(expected[0], 5u);
  for (uint32_t v = 0; v < kViewCount; ++v) EXPECT_EQ(set.ViewFileCount(v), expected[v]) << "view " << v;
  EXPECT_EQ(set.CatalogueLabel(NodeRef::kViewBit | 2), "02  By modified     (5Files)");

  // The type view: category, type, then the files, whose entry ids follow
  // the ids kept for folders.
  EXPECT_EQ(NamesBelow(set, View(0, 46)), (std::set<std::string>{"IMG_0001.jpg", "IMG_0002.JPG", "broken.jpg"}));
  // File entry ids start above the ids kept for category and type folders, so the two never
  // collide.
  for (uint32_t id : set.ListVisibleChildren(View(0, 46), false)) EXPECT_GE(id, kFirstTypeViewFileId);
  EXPECT_EQ(set.NodeDisplayText(View(0, kCategoryPhoto))->text, "Photo     (3 Files)");
  EXPECT_EQ(set.ListVisibleChildren(View(0, kRootNodeId), true),
            (std::vector<uint32_t>{kCategoryPhoto, kCategoryDocument}));
}

TEST_F(ViewsTest, DateViewFilesADayUnderItsYearAndMonth) {
  ResultSet set(true);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);

  EXPECT_EQ(set.ListVisibleChildren(View(1, kRootNodeId), false), (std::vector<uint32_t>{1980, 2018, 2019}));
  EXPECT_EQ(set.ListVisibleChildren(View(1, 2019), false), (std::vector<uint32_t>{2510}));
  EXPECT_EQ(set.ListVisibleChildren(View(1, 2510), false), (std::vector<uint32_t>{17336}));
  EXPECT_EQ(NamesBelow(set, View(1, 17336)), (std::set<std::string>{"IMG_0001.jpg", "photo.jpeg"}));
  // The path runs from the node up to the root: day, month, year, root.
  EXPECT_EQ(set.NodePathIds(View(1, 17336)), (std::vector<uint32_t>{17336, 2510, 2019, kRootNodeId}));
  EXPECT_EQ(set.NodeDisplayText(View(1, 2019))->text, "2019 Year     (2 Files)");
  EXPECT_EQ(set.NodeDisplayText(View(1, 2510))->text, "03 Month     (2 Files)");
  EXPECT_EQ(set.NodeDisplayText(View(1, 17336))->text, "07 Day     (2 Files)");

  // The file entry resolves to the real node of catalogue 4.
  const uint32_t entry = set.ListVisibleChildren(View(1, 17336), false).front();
  EXPECT_GE(entry, kFirstDateViewFileId);
  EXPECT_EQ(set.ResolveNode(View(1, entry))->size, 2'000'000u);
  // A file entry's path is the real node's path in its catalogue, not the view folders above it.
  EXPECT_EQ(*set.NodePathIds(View(1, entry)), (std::vector<uint32_t>{8, 7, 6, kRootNodeId}));

  // The damaged 2019 date with month 0 does not land on 2018-12-07.
  EXPECT_EQ(set.ListVisibleChildren(View(1, MonthFolderId(2018, 12)), false),
            (std::vector<uint32_t>{DayFolderId(2018, 12, 31)}));
  // The modified view files by its own dates, so its years differ from the created view's.
  EXPECT_EQ(set.ListVisibleChildren(View(2, kRootNodeId), false), (std::vector<uint32_t>{2019, 2020, 2039}));
}

TEST_F(ViewsTest, WithoutClassificationNothingIsFiled) {
  ResultSet set(false);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);
  for (uint32_t v = 0; v < kViewCount; ++v) {
    EXPECT_EQ(set.ViewFileCount(v), 0u);
    EXPECT_TRUE(set.ListVisibleChildren(View(v, kRootNodeId), false).empty());
  }
  for (uint32_t dates : {1u, 2u}) {
    const CatalogueReader reader = set.Hold(dates).Read();
    const PartInfo& part = reader.part();
    uint32_t valid = 0;
    // Every id of the part's table is checked, so this counts all valid entries whether filed or
    // not.
    for (uint32_t id = 0; id < part.table.capacity(); ++id) valid += part.table.IsValid(id);
    EXPECT_EQ(valid, 2u);
  }
}

TEST_F(ViewsTest, StopRequestLeavesTheViewsPartlyFilledAndCountsNothing) {
  ResultSet set(true);
  ScanTask task;
  // The stop is set before AddCatalogue starts, so filing stops early and no view reports a file
  // count.
  task.Set(RunState::StopRequested);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), &task, false);
  for (uint32_t v = 0; v < kViewCount; ++v) EXPECT_EQ(set.ViewFileCount(v), 0u);
}

TEST_F(ViewsTest, FilingPostsItsProgress) {
  std::vector<Row> rows;
  static const std::string kName = "a.jpg";
  // Ids 6 to 3999 give 3994 files, all under node 5, which view 0 must all file.
  for (uint32_t id = 6; id < 4000; ++id) rows.push_back({id, 5, kName.c_str(), NodeKind::File});
  JobControl job(JobKind::Scan, nullptr);
  // The scope makes this job the one AddCatalogue's filing posts its progress to.
  JobScope working(job);
  ResultSet set(true);
  set.AddCatalogue(test::CatalogueOf(rows), nullptr, false);
  const JobProgress progress = job.Progress();
  EXPECT_EQ(progress.latest, StatusKind::ViewFiling);
  const ViewFilingStatus& filing = progress.viewFiling;
  // With 3994 files examined, posts fall at 1879 and 3758, so the last holds 2 * 1879.
  EXPECT_EQ(filing.nodesExamined, 2 * 1879u) << "the newest of the records posted every 1879 nodes";
  EXPECT_EQ(filing.nodeCount, 4000u);
  EXPECT_EQ(set.ViewFileCount(0), 3994u);
}

}  // namespace
}  // namespace vorsa
