/*
 * Tests ResultSet, the numbered list of catalogues a scan yields. A reset builds the reserved view
 * entries and the found-files entry at index 3, and added catalogues follow from index 4 with
 * numbered labels. The tests cover check states spreading through trees and views, listener
 * notices arriving in order, and removal of listeners. They also check that handles and readers
 * stay valid while the set is replaced or the found files grow. The fixture's TearDown clears the
 * shared DeviceState, so a volume list set by one test never reaches the next.
 */
#include "catalogue/result_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "carve/file_types.h"
#include "catalogue/tree.h"
#include "tests/catalogue/result_rows.h"
#include "tests/support/node_values.h"

namespace vorsa {
namespace {

using test::Notice;
using test::Row;
using test::Time;

// Ref points at a node of catalogue entry `catalogue`. View sets kViewBit in the first field, so
// that field names a view instead.
NodeRef Ref(uint32_t catalogue, uint32_t id) { return NodeRef{catalogue, id}; }
NodeRef View(uint32_t view, uint32_t id) { return NodeRef{NodeRef::kViewBit | view, id}; }

class ResultSetTest : public test::ResultSetTest {
 protected:
  // LabelNamesTheMountedVolumeAndTheHalf fills Devices().volumeList; resetting it here keeps later
  // tests free of those volumes.
  void TearDown() override { Devices() = DeviceState{}; }
};

// The reset puts the view code back to kViewByPath. Entry 0 then holds the type tree (type folder
// 46 sits below the Photo category), entry 1 the date tree, and entry 3 the found files.
TEST_F(ResultSetTest, ResetBuildsTheReservedEntriesAndTheFoundFiles) {
  ResultSet set(true);
  set.SetViewCode(kViewByType);
  set.ResetResults(false);
  EXPECT_EQ(set.count(), 4u);
  EXPECT_EQ(set.viewCode(), kViewByPath);
  {
    const CatalogueReader types = set.Hold(0).Read();
    EXPECT_EQ(test::NameAt(types.part(), kCategoryPhoto), "Photo");
    EXPECT_EQ(GetNode(types.part(), 46)->parentId, static_cast<uint32_t>(kCategoryPhoto));
    const CatalogueReader dates = set.Hold(1).Read();
    EXPECT_EQ(test::NameAt(dates.part(), 17336), "07 Day");
    EXPECT_EQ(test::NameAt(dates.part(), 2510), "03 Month");
    EXPECT_EQ(test::NameAt(dates.part(), 2019), "2019 Year");
  }
  set.EditFoundFiles([](PartInfo& found) {
    EXPECT_EQ(found.fsKind, FsKind::FoundFiles);
    EXPECT_EQ(ShownLabel(found), "Found by signature");
    NodeValue node;
    node.name = "x";
    // The first node stored in an empty found-files catalogue takes kFirstCarvedFileId.
    EXPECT_EQ(StoreNode(found, std::move(node), false), kFirstCarvedFileId);
  });
  EXPECT_EQ(set.CatalogueLabel(3), "00 Found by signature  (0 Files)");
  // CatalogueLabel gives no value for the reserved entries, for an index at or past count() (4
  // here), and for a view reference.
  EXPECT_FALSE(set.CatalogueLabel(0)) << "reserved entries are no catalogues to show";
  EXPECT_FALSE(set.CatalogueLabel(4));
  EXPECT_FALSE(set.CatalogueLabel(NodeRef::kViewBit | 3));
}

// The deleted half starts at sector 2048 on drive 1, the scanned disk, so it takes the letter of
// the first volume. The second volume shares the sector but sits on drive 2, and it must not be
// chosen.
TEST_F(ResultSetTest, LabelNamesTheMountedVolumeAndTheHalf) {
  DiskInfo scanned;
  scanned.driveNumber = 1;
  scanned.sectorCount = 1'000'000;
  DeviceState& devices = Devices();
  DiskInfo volume;
  volume.driveNumber = 1;
  volume.firstSector = 2048;
  volume.driveLetter = u'E';
  devices.volumeList = {volume};
  volume.driveLetter = 0;
  volume.driveNumber = 2;  // another disk's volume at the same sector
  devices.volumeList.push_back(volume);

  std::vector<Row> rows;
  // The rows keep only a char pointer, so the name lives in a static string that outlasts them.
  static const std::string kName = "f.txt";
  // Ids 6 through 17 give twelve deleted files, hence "(12 Files)" in the label.
  for (uint32_t id = 6; id < 18; ++id) rows.push_back({id, 5, kName.c_str(), NodeKind::DeletedFile});
  PartInfo deleted = test::CatalogueOf(rows, "Data");
  deleted.firstSector = 2048;
  deleted.realPart = 1;
  // listState 2 is labelled "Deleted" and listState 1 "Normal" in the expected labels below.
  deleted.listState = 2;
  PartInfo normal = test::CatalogueOf({{6, 5, "g.txt", NodeKind::File}}, "Data");
  normal.listState = 1;

  ResultSet set(true);
  set.ResetResults(false, scanned);
  EXPECT_TRUE(AddCatalogueToResults(std::move(deleted), set, nullptr, false));
  EXPECT_TRUE(AddCatalogueToResults(std::move(normal), set, nullptr, false));
  // A catalogue holding only a folder has no file to show; it is refused, and count() stays at 6.
  EXPECT_FALSE(AddCatalogueToResults(test::CatalogueOf({{6, 5, "empty", NodeKind::Folder}}), set, nullptr, false));
  EXPECT_EQ(set.CatalogueLabel(4), "01 Data (E:) Deleted (12 Files)");
  EXPECT_EQ(set.CatalogueLabel(5), "02 Data Normal (1 File)");
  // The catalogue's root node carries the same text as its label.
  EXPECT_EQ(set.ResolveNode(Ref(4, kRootNodeId))->name, "01 Data (E:) Deleted (12 Files)");
  EXPECT_EQ(set.count(), 6u);
}

// Photos/2019 holds two files, Docs three; the last file of Docs is hidden by
// a search. The same for the toggle of the interface thread and the one a
// worker runs in slices (two nodes a slice here).
TEST_F(ResultSetTest, CheckStatesPropagateToParentsAndChildren) {
  using Toggle = bool (*)(ResultSet&, NodeRef);
  // Each scenario runs twice: once with the interface-thread toggle, and once with the sliced
  // toggle at two nodes a slice. Both must leave identical states.
  const std::pair<const char*, Toggle> toggles[] = {
      {"at once", [](ResultSet& set, NodeRef ref) { return set.ToggleCheck(ref, nullptr); }},
      {"in slices", [](ResultSet& set, NodeRef ref) { return set.ToggleCheckInSlices(ref, nullptr, 2); }},
  };
  for (const auto& [name, toggle] : toggles) {
    SCOPED_TRACE(name);
    ResultSet set(true);
    set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);
    auto state = [&](uint32_t id) { return set.GetCheckState(Ref(4, id)); };
    using enum CheckState;

    // Checking one file makes every ancestor up to the root partly checked.
    EXPECT_TRUE(toggle(set, Ref(4, 8)));
    EXPECT_EQ(state(8), Checked);
    EXPECT_EQ(state(7), PartlyChecked);
    EXPECT_EQ(state(6), PartlyChecked);
    EXPECT_EQ(state(kRootNodeId), PartlyChecked);
    EXPECT_EQ(set.NodeDisplayText(Ref(4, 7))->state, PartlyChecked);

    toggle(set, Ref(4, 9));
    EXPECT_EQ(state(7), Checked);
    EXPECT_EQ(state(6), PartlyChecked) << "IMG_0002 beside 2019 is unchecked";

    // A partly checked folder becomes checked with everything below it.
    toggle(set, Ref(4, 6));
    for (uint32_t id : {6u, 7u, 8u, 9u, 10u}) EXPECT_EQ(state(id), Checked) << id;
    // Folder 6 holds files 8, 9 and 10, so three checked files of 3,500,000 bytes together.
    EXPECT_EQ(set.CountCheckedFiles().files, 3u);
    EXPECT_EQ(set.CountCheckedFiles().bytes, 3'500'000u);
    // A second toggle on a fully checked folder unchecks the whole subtree and clears the root.
    toggle(set, Ref(4, 6));
    EXPECT_EQ(state(9), Unchecked);
    EXPECT_EQ(state(kRootNodeId), Unchecked);

    // Through a view: checking the Photo category checks the real files.
    toggle(set, View(0, kCategoryPhoto));
    EXPECT_EQ(state(8), Checked);
    EXPECT_EQ(state(16), Checked);
    EXPECT_EQ(set.GetCheckState(View(0, kRootNodeId)), PartlyChecked);
    // A toggle through a view only sets the files; RefreshCheckStates recomputes the folder states
    // of the path view from them.
    set.RefreshCheckStates(kViewByPath);
    EXPECT_EQ(state(7), PartlyChecked) << "photo.jpeg has no type, so it stayed unchecked";
    EXPECT_EQ(state(15), Checked);

    // Hidden files are left alone, and the folder follows the visible ones.
    SearchFilter filter = DefaultSearchFilter(PackedTimeNow());
    filter.keywords = "*.docx";
    test::Recorder user;
    ASSERT_TRUE(set.RunSearch(filter, user));
    // With only Report.docx visible, checking Docs (11) checks the visible file and leaves the
    // hidden file 14 unchecked. After the refresh, Docs is therefore only partly checked.
    toggle(set, Ref(4, 11));
    EXPECT_EQ(state(11), Checked);
    set.SetViewCode(kViewByPath);
    EXPECT_EQ(state(14), Unchecked);
    set.RefreshCheckStates(kViewByPath);
    EXPECT_EQ(state(11), PartlyChecked);
  }
}

// A notice is expected only where the call changes something. Opening a file, renaming to an empty
// name, a Requested thumbnail state and an edit that adds nothing post nothing. The listener
// passed to ToggleCheck is the one notice's origin and is skipped.
TEST_F(ResultSetTest, ListenersHearEveryChangeInOrder) {
  ResultSet set(true);
  test::Recorder explorer;
  test::Recorder tree;
  set.AddListener(&explorer);
  set.AddListener(&tree);

  // The reset with notices reports the found-files entry 3; the two additions report 4 and 5.
  set.ResetResults(true);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, true);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, true);
  EXPECT_TRUE(set.OpenFolder(Ref(4, 6)));
  EXPECT_FALSE(set.OpenFolder(Ref(4, 8)));
  set.ToggleCheck(Ref(4, 8), &tree);
  EXPECT_TRUE(set.RenameNode(Ref(5, 8), "renamed.jpg"));
  EXPECT_FALSE(set.RenameNode(Ref(5, 8), ""));
  set.SetThumbState(Ref(4, 8), ThumbState::Requested);
  set.SetThumbState(Ref(4, 8), ThumbState::Ready);
  set.EditFoundFiles([](PartInfo& found) {
    NodeValue node;
    node.name = "00001.jpg";
    node.SetKind(NodeKind::File);
    node.parentId = EnsureTypeFolder(46, found)->id;
    StoreNode(found, std::move(node), true);
  });
  set.EditFoundFiles([](PartInfo&) {});  // nothing grew: nothing to tell
  // Replacing with an empty list leaves the four reserved entries and reports that count.
  set.ReplaceResults(nullptr, {});

  const std::vector<Notice> everything = {
      {"CatalogueAdded", 3},         {"CatalogueAdded", 4},     {"CatalogueAdded", 5},
      {"FolderOpened", 4, 6},        {"CheckStatesChanged", 4, 8}, {"NodeRenamed", 5, 8},
      {"ThumbnailReady", 4, 8},      {"FilesFound", 1, 1},      {"ResultsRebuilt", 4},
  };  // the found files grew from none to one file: the first
  EXPECT_EQ(explorer.Take(), everything);
  std::vector<Notice> withoutOwnToggle = everything;
  std::erase(withoutOwnToggle, Notice{"CheckStatesChanged", 4, 8});
  EXPECT_EQ(tree.Take(), withoutOwnToggle);
  EXPECT_FALSE(set.ResolveNode(Ref(5, 8))) << "replaced by an empty list";

  // After removal only the explorer hears the open of the found-files root.
  set.RemoveListener(&tree);
  set.OpenFolder(Ref(3, kRootNodeId));
  EXPECT_TRUE(tree.Take().empty());
  EXPECT_EQ(explorer.Take(), (std::vector<Notice>{{"FolderOpened", 3, kRootNodeId}}));
}

// A window that closes while a worker tells it of a change: once
// RemoveListener has returned, the listener is never called again, and a
// listener may remove itself from inside its own call.
TEST_F(ResultSetTest, ARemovedListenerIsNeverCalledAgain) {
  // Counts every call and, separately, any call that arrives after `closed` is set.
  struct Closing final : EventSink {
    ResultSet* set = nullptr;
    std::atomic<bool> closed{false};
    std::atomic<int> callsAfterClose{0};
    std::atomic<int> calls{0};
    void Post(Event) override {
      ++calls;
      if (closed) ++callsAfterClose;
    }
  };
  // Removes itself from inside Post. Seeing exactly one call proves the removal takes effect at
  // once and does not deadlock the broadcast.
  struct RemovesItself final : EventSink {
    ResultSet* set = nullptr;
    int calls = 0;
    void Post(Event) override {
      ++calls;
      set->RemoveListener(this);
    }
  };
  ResultSet set(false);
  RemovesItself once;
  once.set = &set;
  set.AddListener(&once);
  // Each of the 50 rounds races a new window's removal against a worker broadcasting without
  // pause.
  for (int round = 0; round < 50; ++round) {
    Closing window;
    set.AddListener(&window);
    std::atomic<bool> done{false};
    std::thread worker([&] {
      while (!done) set.Broadcast(ThumbnailReady{Ref(3, 5)});
    });
    while (window.calls == 0) std::this_thread::yield();
    // The loop above waited for at least one call, so the worker is sure to be mid-broadcast when
    // the window is removed.
    set.RemoveListener(&window);
    // Set only after RemoveListener has returned, so any call counted in callsAfterClose broke the
    // rule.
    window.closed = true;
    done = true;
    worker.join();
    EXPECT_EQ(window.callsAfterClose, 0) << round;
  }
  EXPECT_EQ(once.calls, 1);
}

TEST_F(ResultSetTest, NavigationHelpers) {
  ResultSet set(true);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);
  const std::vector<uint32_t> files = {9, 8};
  // Given 9 and 8, FirstPictureChild skips 9 and returns 8.
  EXPECT_EQ(set.FirstPictureChild(Ref(4, 7), files), 8u) << "jpeg is not among the picture endings";
  const std::vector<uint32_t> none = {9, 12};
  // When no listed id is a picture, the first id given (9) is returned.
  EXPECT_EQ(set.FirstPictureChild(Ref(4, 7), none), 9u);
  // With true only folders are listed, as the same flag does for ListChildren in tree_test.
  EXPECT_EQ(set.ListVisibleChildren(Ref(4, kRootNodeId), true), (std::vector<uint32_t>{6, 11, 15}));
  EXPECT_EQ(set.ListVisibleChildren(Ref(4, 8), false), std::vector<uint32_t>{});
  EXPECT_EQ(set.NodeDisplayText(Ref(4, 8))->text, "IMG_0001.jpg");
  EXPECT_EQ(set.NodeDisplayText(Ref(4, 11))->text, "Docs     (3 Files)");
  // An entry past the list and an unknown view both resolve to no node.
  EXPECT_FALSE(set.ResolveNode(Ref(9, 8)));
  EXPECT_FALSE(set.ResolveNode(View(7, 5)));
  EXPECT_FALSE(set.NodePathIds(Ref(4, 99)));
  set.SetThumbState(Ref(4, 8), ThumbState::Ready);
  // ThumbState::Ready is stored as 3 in the flag bits starting at bit 7.
  EXPECT_EQ(set.ResolveNode(Ref(4, 8))->flags & FileNode::kThumbStateMask, 3 << 7);
}

// The loop starts at the reserved count and asks for two entries past kMaxEntries; the extra
// additions are dropped.
TEST_F(ResultSetTest, AFullListDropsFurtherCatalogues) {
  ResultSet set(false);
  for (uint32_t i = set.count(); i < ResultSet::kMaxEntries + 2; ++i)
    set.AddCatalogue(test::CatalogueOf({{6, 5, "a.txt", NodeKind::File}}), nullptr, false);
  EXPECT_EQ(set.count(), ResultSet::kMaxEntries);
}

TEST_F(ResultSetTest, ReplacingKeepsHeldCataloguesAlive) {
  ResultSet set(true);
  set.AddCatalogue(test::CatalogueOf(test::SampleRows()), nullptr, false);
  // The handle keeps entry 4's old catalogue alive after ReplaceResults swaps it out.
  const CatalogueHandle saving = set.Hold(4);

  PartInfo carved;
  carved.fsKind = FsKind::FoundFiles;
  carved.volumeLabel = "carved";
  CreateRootAndLostFolders(carved);
  std::vector<PartInfo> list;
  list.push_back(test::CatalogueOf({{6, 5, "empty", NodeKind::Folder}}));  // no files: dropped
  list.push_back(std::move(carved));
  list.push_back(test::CatalogueOf({{6, 5, "b.txt", NodeKind::File}, {7, 5, "gone", NodeKind::Folder}}, "B"));
  // The folder-only catalogue is dropped and the carved catalogue becomes the found files at index
  // 3. "B" becomes entry 4, numbered 01.
  set.ReplaceResults(nullptr, std::move(list));

  EXPECT_EQ(set.count(), 5u);
  EXPECT_EQ(set.Hold(3).Read().part().volumeLabel, "carved");
  EXPECT_EQ(set.CatalogueLabel(4), "01 B  (1 File)");
  // Pruning removes B's empty folder "gone" (7), leaving only b.txt.
  EXPECT_EQ(set.ListVisibleChildren(Ref(4, kRootNodeId), false), (std::vector<uint32_t>{6})) << "pruned";
  // The save that held the old catalogue still reads it whole.
  EXPECT_EQ(test::NameAt(saving.Read().part(), 8), "IMG_0001.jpg");
}

// Readers of the carved files, through the set and through a handle, while
// the scan keeps adding to them; ASan reports a read of a freed table.
TEST_F(ResultSetTest, ReadersOfGrowingCarvedFilesAreSafe) {
  // One thread reads through a held handle and one through the set, while the main thread adds 100
  // batches of 2000 carved files each.
  ResultSet set(true);
  std::atomic<bool> done{false};
  auto readThroughHandle = [&] {
    while (!done.load()) {
      const CatalogueReader reader = set.Hold(ResultSet::kFoundFilesIndex).Read();
      const NodeTable& table = reader.part().table;
      // Like a save, keep one node at hand while going through the others.
      const FileNode* kept = table.Find(kFirstCarvedFileId);
      // Ids run from 1 up to nodeCount; Find returns null for ids without a node.
      for (uint32_t id = 1; id < table.nodeCount; ++id) {
        if (const FileNode* node = table.Find(id)) {
          EXPECT_FALSE(table.Name(*node).empty());
        }
      }
      if (kept) {
        EXPECT_EQ(table.Name(*kept), "carved.jpg");
      }
    }
  };
  auto readThroughSet = [&] {
    while (!done.load())
      for (uint32_t id : set.ListVisibleChildren(Ref(3, 46), false)) EXPECT_TRUE(set.ResolveNode(Ref(3, id)));
  };
  std::thread first(readThroughHandle);
  std::thread second(readThroughSet);
  for (int batch = 0; batch < 100; ++batch)
    set.EditFoundFiles([](PartInfo& found) {
      for (int i = 0; i < 2000; ++i) {
        NodeValue node;
        node.name = "carved.jpg";
        node.SetKind(NodeKind::File);
        node.parentId = EnsureTypeFolder(46, found)->id;
        StoreNode(found, std::move(node), true);
      }
    });
  done = true;
  first.join();
  second.join();
  // 100 batches of 2000 files give 200,000.
  EXPECT_EQ(set.Hold(3).Read().part().table.fileCount, 200'000);
}

}  // namespace
}  // namespace vorsa
