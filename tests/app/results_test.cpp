// The results explorer over a scan of a small disk (FAT32 and NTFS volumes
// with deleted files, and a picture only carving finds): the item models
// under Qt's model tester while the scan runs and after it, and the road a
// person takes: browse to deleted files by path and by type, search by name
// and by size, preview a picture and a document, check a folder and two
// files, save them and compare them byte for byte with the files written.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QHeaderView>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"
#include "tests/app/window_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/message_dlg.h"
#include "ui/save_options_dialog.h"
#include "ui/search_dialog.h"

namespace vorsa::ui {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;
using test::WhenModal;

fs::path ExplorerDisk() { return vorsa::test::Fixture("explorer_disk.sh", "explorer"); }

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Starts a deep scan of the image (the explorer disk unless told) from the
// picker, as a person does.
void StartScan(CUVorsaDlg& window, const fs::path& image = ExplorerDisk() / "disk.img") {
  window.show();
  ASSERT_TRUE(window.OpenWithSource(QString::fromStdString(image.string())));
  ASSERT_TRUE(WaitUntil([&] { return !window.picker()->refreshing(); }));
  window.picker()->settingsCheck()->setChecked(false);
  QTest::mouseClick(window.picker()->scanButton(), Qt::LeftButton);
  ASSERT_EQ(window.currentPage(), window.resultsPage());
  ASSERT_NE(window.scanJob(), nullptr);
}

void WaitForScanEnd(CUVorsaDlg& window) {
  ASSERT_TRUE(WaitUntil([&] { return !window.scanJob()->running(); }, std::chrono::seconds(240)));
  QTest::qWait(50);  // the last messages of the set
}

// Asks for every row a view could fetch below `parent`; true when it asked.
bool AskForMore(QAbstractItemModel& model, const QModelIndex& parent = {}) {
  bool asked = false;
  if (model.canFetchMore(parent)) {
    model.fetchMore(parent);
    asked = true;
  }
  for (int row = 0; row < model.rowCount(parent); ++row) asked = AskForMore(model, model.index(row, 0, parent)) || asked;
  return asked;
}

int CountRows(const QAbstractItemModel& model, const QModelIndex& parent = {}) {
  int rows = model.rowCount(parent);
  for (int row = 0; row < model.rowCount(parent); ++row) rows += CountRows(model, model.index(row, 0, parent));
  return rows;
}

// Fetches everything the model can show, as views ask for it, and counts it.
int FetchWholeTree(QAbstractItemModel& model) {
  while (AskForMore(model)) QCoreApplication::processEvents();
  return CountRows(model);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The node at `path` (names from a catalogue's root; the last one the end of
// a name, since a deleted FAT entry has lost its first letter) in the first
// catalogue that has it, deleted or not as asked.
std::optional<NodeRef> FindPath(const ResultSet& results, const std::vector<std::string>& path, bool deleted) {
  for (uint32_t catalogue = ResultSet::kFoundFilesIndex; catalogue < results.count(); ++catalogue) {
    NodeRef at{catalogue, kRootNodeId};
    for (const std::string& name : path) {
      std::optional<NodeRef> next;
      for (uint32_t id : results.ListVisibleChildren(at, false)) {
        const auto node = results.ResolveNode(NodeRef{catalogue, id});
        const bool last = &name == &path.back();
        if (node && (last ? EndsWith(ShownName(*node), name) : ShownName(*node) == name)) next = NodeRef{catalogue, id};
      }
      if (!next) break;
      at = *next;
      if (&name == &path.back()) {
        const auto node = results.ResolveNode(at);
        if (node && node->InUse() != deleted) return at;
      }
    }
  }
  return std::nullopt;
}

struct Found {
  NodeRef folder;
  NodeRef file;
};

// The first file named `name` below `top`, searched breadth first, with its folder.
std::optional<Found> FindBelow(const ResultSet& results, NodeRef top, const std::string& name) {
  std::vector<NodeRef> queue{top};
  for (size_t i = 0; i < queue.size() && i < 100000; ++i) {
    for (uint32_t id : results.ListVisibleChildren(queue[i], false)) {
      const NodeRef child{queue[i].catalogue, id};
      const auto node = results.ResolveNode(child);
      if (!node) continue;
      if (node->IsFile() && ShownName(*node) == name) return Found{queue[i], child};
      if (node->IsFolder()) queue.push_back(child);
    }
  }
  return std::nullopt;
}

// The folder a catalogue's node is in.
NodeRef FolderOf(const ResultSet& results, NodeRef ref) {
  return NodeRef{ref.catalogue, results.ResolveNode(ref)->parentId};
}

// Opens `folder` in the explorer and picks the row of `ref`; the preview follows.
void BrowseTo(CZeverDlg& page, NodeRef folder, NodeRef ref) {
  ASSERT_TRUE(page.OpenFolder(folder));
  ASSERT_TRUE(page.treeModel()->RefAt(page.tree()->currentIndex()) == folder);
  ASSERT_TRUE(page.SelectInList(ref));
  ASSERT_TRUE(WaitUntil([&] { return page.preview()->shown() == ref && page.preview()->contentTab()->isEnabled(); },
                        std::chrono::seconds(20)));
}

TEST(ResultModels, PassTheModelTesterWhileTheScanRunsAndAfter) {
  CUVorsaDlg window;
  StartScan(window);
  CZeverDlg* page = window.resultsPage();
  QAbstractItemModelTester treeTester(page->treeModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester listTester(page->listModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  // While the scan adds catalogues and files, open everything and show the
  // first catalogue's top folder in the list.
  while (window.scanJob()->running()) {
    FetchWholeTree(*page->treeModel());
    if (page->treeModel()->rowCount() > 0 && !page->listModel()->folder())
      page->tree()->setCurrentIndex(page->treeModel()->index(0, 0));
    QTest::qWait(5);
  }
  WaitForScanEnd(window);
  // Every view, fetched whole, with each folder's list.
  for (int32_t view : {kViewByPath, kViewByType, kViewByCreated, kViewByModified}) {
    page->ShowView(view);
    EXPECT_GT(FetchWholeTree(*page->treeModel()), 0) << view;
    std::vector<QModelIndex> folders{page->treeModel()->index(0, 0)};
    for (size_t i = 0; i < folders.size(); ++i) {
      page->tree()->setCurrentIndex(folders[i]);
      FetchWholeTree(*page->listModel());
      page->list()->sortByColumn(FileListModel::kSize, Qt::DescendingOrder);
      for (int row = 0; row < page->treeModel()->rowCount(folders[i]); ++row)
        folders.push_back(page->treeModel()->index(row, 0, folders[i]));
    }
  }
  EXPECT_FALSE(page->ShowView(kViewByModified)) << "the view shown is not built again";
}

TEST(ResultsPage, BrowseSearchPreviewCheckAndSaveByteForByte) {
  CUVorsaDlg window;
  StartScan(window);
  WaitForScanEnd(window);
  CZeverDlg* page = window.resultsPage();
  const ResultSet& results = window.scanJob()->results();
  const fs::path files = ExplorerDisk() / "files";

  // Nothing checked yet: Recover says so and opens no dialog.
  QString said;
  WhenModal<CMessageDlg>([&](CMessageDlg* box) {
    said = box->text();
    box->Answer(true);
  });
  page->RecoverChecked();
  EXPECT_EQ(said.toStdString(), GetText("SelRecoverFile"));

  // By path: the deleted picture on the FAT32 volume, shown as a picture.
  const auto garden = FindPath(results, {"Photos", "arden.jpg"}, true);
  ASSERT_TRUE(garden);
  BrowseTo(*page, FolderOf(results, *garden), *garden);
  EXPECT_EQ(page->preview()->form(), PreviewForm::Picture);
  EXPECT_TRUE(page->preview()->showingPicture());
  EXPECT_EQ(page->preview()->pictureSize(), QSize(240, 160));
  EXPECT_TRUE(page->preview()->info().contains("arden.jpg"));
  page->preview()->hexTab()->click();
  EXPECT_TRUE(page->preview()->text().startsWith("Offset  0  1  2"));
  EXPECT_TRUE(page->preview()->text().contains("000000 FF D8 FF"));
  // Checked in the list; the selection line counts it.
  const int gardenRow = page->listModel()->RowOf(garden->nodeId);
  ASSERT_GE(gardenRow, 0);
  ASSERT_TRUE(page->listModel()->setData(page->listModel()->index(gardenRow, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(page->listModel()->index(gardenRow, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  QTest::qWait(20);
  const std::string gardenSize = SizeText(results.ResolveNode(*garden)->size);
  EXPECT_EQ(page->selectionLine().toStdString(),
            FormatText(GetText("SelFileCount"), {uint64_t{1}, std::string_view(gardenSize)}));

  // The deleted picture on the NTFS volume, checked too; and the live
  // Documents folder checked in the tree, which checks what it holds.
  const auto scan = FindPath(results, {"Documents", "scan.jpg"}, true);
  ASSERT_TRUE(scan);
  BrowseTo(*page, FolderOf(results, *scan), *scan);
  ASSERT_TRUE(page->listModel()->setData(page->listModel()->index(page->listModel()->RowOf(scan->nodeId), 0),
                                         Qt::Checked, Qt::CheckStateRole));
  const auto letter = FindPath(results, {"Documents", "letter.txt"}, false);
  ASSERT_TRUE(letter);
  const auto documents = results.ResolveNode(*letter);
  const NodeRef documentsRef{letter->catalogue, documents->parentId};
  ASSERT_TRUE(page->OpenFolder(documentsRef));
  const QModelIndex documentsIndex = page->treeModel()->IndexOf(documentsRef);
  ASSERT_TRUE(documentsIndex.isValid());
  ASSERT_TRUE(page->treeModel()->setData(documentsIndex, Qt::Checked, Qt::CheckStateRole));
  QTest::qWait(20);
  EXPECT_EQ(documentsIndex.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  const int letterRow = page->listModel()->RowOf(letter->nodeId);
  EXPECT_EQ(page->listModel()->index(letterRow, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked)
      << "the list follows a check made in the tree";

  // By type: the text document under its type folder, previewed as text.
  EXPECT_TRUE(page->ShowView(kViewByType));
  EXPECT_TRUE(page->viewButton(kViewByType)->isChecked());
  const auto minutes = FindBelow(results, NodeRef{NodeRef::kViewBit | kViewByType, kRootNodeId}, "minutes.txt");
  ASSERT_TRUE(minutes);
  BrowseTo(*page, minutes->folder, minutes->file);
  EXPECT_EQ(page->preview()->form(), PreviewForm::Text);
  EXPECT_TRUE(page->preview()->text().contains("The budget was approved.")) << page->preview()->text().toStdString();
  // The picture between the partitions, found by carving, is shown as one.
  const auto carved = FindPath(results, {GetText("Photo"), "jpg", ".jpg"}, false);
  ASSERT_TRUE(carved);
  EXPECT_EQ(carved->catalogue, ResultSet::kFoundFilesIndex);
  BrowseTo(*page, FolderOf(results, *carved), *carved);
  EXPECT_TRUE(page->viewButton(kViewByPath)->isChecked()) << "a catalogue's folder is shown by path";
  EXPECT_EQ(page->preview()->pictureSize(), QSize(256, 256));

  // Search by name, then by size: only what matches stays visible.
  WhenModal<CFileFilterSetDlg>([](CFileFilterSetDlg* dialog) {
    dialog->keywordsEdit()->setText("beach");
    dialog->okButton()->click();
  });
  page->Search();
  EXPECT_EQ(results.viewCode(), kViewSearchResult);
  EXPECT_TRUE(FindPath(results, {"Photos", "beach.jpg"}, false));
  EXPECT_FALSE(FindPath(results, {"Photos", "sunset.png"}, false));
  EXPECT_FALSE(page->viewButton(kViewByType)->isChecked());
  const uint32_t letterKiB = static_cast<uint32_t>(fs::file_size(files / "ntfs/Documents/archive.bin") / 1024);
  WhenModal<CFileFilterSetDlg>([letterKiB](CFileFilterSetDlg* dialog) {
    dialog->keywordsEdit()->clear();
    dialog->minSizeEdit()->setText(QString::number(letterKiB));
    dialog->maxSizeEdit()->setText(QString::number(letterKiB));
    dialog->okButton()->click();
  });
  page->Search();
  EXPECT_TRUE(FindPath(results, {"Documents", "archive.bin"}, false));
  EXPECT_FALSE(FindPath(results, {"Photos", "beach.jpg"}, false));
  EXPECT_FALSE(FindPath(results, {"Documents", "letter.txt"}, false));
  EXPECT_GT(FetchWholeTree(*page->treeModel()), 0);
  EXPECT_TRUE(page->ShowView(kViewByPath));

  // Save what is checked; the summary says so and offers the folder.
  vorsa::test::TempDir target;
  WhenModal<CSaveParamDlg>([&](CSaveParamDlg* dialog) {
    dialog->folderEdit()->setText(QString::fromStdString(target.path().string()));
    dialog->okButton()->click();
  });
  QString summary;
  WhenModal<CSupportSoftDlg>([&](CSupportSoftDlg* dialog) {
    summary = dialog->text();
    EXPECT_TRUE(dialog->openFolderButton()->isEnabled());
    dialog->accept();
  });
  page->RecoverChecked();
  EXPECT_TRUE(page->lastSave().completed);
  EXPECT_TRUE(page->lastSave().problems.isEmpty()) << page->lastSave().problems.join('\n').toStdString();
  EXPECT_FALSE(summary.isEmpty());
  std::map<std::string, fs::path> saved;
  for (const auto& entry : fs::recursive_directory_iterator(target.path()))
    if (entry.is_regular_file()) saved[entry.path().filename().string().substr(1)] = entry.path();
  const std::pair<const char*, const char*> expected[] = {{"arden.jpg", "fat32/Photos/garden.jpg"},
                                                          {"can.jpg", "ntfs/Documents/scan.jpg"},
                                                          {"etter.txt", "ntfs/Documents/letter.txt"},
                                                          {"rchive.bin", "ntfs/Documents/archive.bin"}};
  // Keyed without their first letters, which a deleted FAT entry loses.
  for (const auto& [name, original] : expected) {
    ASSERT_TRUE(saved.count(name)) << name;
    EXPECT_EQ(Contents(saved[name]), Contents(files / original)) << name;
  }
  EXPECT_EQ(saved.size(), std::size(expected)) << "only what was checked is saved";
}

// The files below a folder, counted through the set's listings.
uint32_t FilesBelow(const ResultSet& results, NodeRef folder) {
  uint32_t files = 0;
  for (uint32_t id : results.ListVisibleChildren(folder, false)) {
    const NodeRef child{folder.catalogue, id};
    const auto node = results.ResolveNode(child);
    if (node && node->IsFile()) ++files;
    if (node && node->IsFolder()) files += FilesBelow(results, child);
  }
  return files;
}

TEST(ResultsPage, AfterTheScanTheBarGoesFoldersCountTheirFilesAndCellsCheck) {
  CUVorsaDlg window;
  StartScan(window);
  WaitForScanEnd(window);
  CZeverDlg* page = window.resultsPage();
  const ResultSet& results = window.scanJob()->results();
  EXPECT_TRUE(WaitUntil([&] { return !page->progressBar()->isVisible(); })) << "the bar gives way to the results";

  // Every folder below a top, by path and in the views, says how many files
  // it holds, the existing and deleted halves of each volume included.
  std::vector<NodeRef> tops;
  for (uint32_t catalogue = ResultSet::kFirstFileSystemIndex; catalogue < results.count(); ++catalogue)
    tops.push_back(NodeRef{catalogue, kRootNodeId});
  for (int32_t view : {kViewByType, kViewByCreated, kViewByModified})
    tops.push_back(NodeRef{NodeRef::kViewBit | static_cast<uint32_t>(view), kRootNodeId});
  int folders = 0;
  for (NodeRef top : tops) {
    std::vector<NodeRef> queue;
    for (uint32_t id : results.ListVisibleChildren(top, true)) queue.push_back(NodeRef{top.catalogue, id});
    for (size_t i = 0; i < queue.size(); ++i) {
      const auto node = results.ResolveNode(queue[i]);
      ASSERT_TRUE(node);
      EXPECT_EQ(node->filesBelow, FilesBelow(results, queue[i])) << ShownName(*node) << " in " << top.catalogue;
      ++folders;
      for (uint32_t id : results.ListVisibleChildren(queue[i], true)) queue.push_back(NodeRef{top.catalogue, id});
    }
  }
  EXPECT_GT(folders, 4);
  // The list shows the count with the folder's name.
  const auto beach = FindPath(results, {"Photos", "beach.jpg"}, false);
  ASSERT_TRUE(beach);
  const NodeRef photos = FolderOf(results, *beach);
  ASSERT_TRUE(page->OpenFolder(NodeRef{photos.catalogue, kRootNodeId}));
  const int photosRow = page->listModel()->RowOf(photos.nodeId);
  ASSERT_GE(photosRow, 0);
  EXPECT_TRUE(page->listModel()->index(photosRow, 0).data().toString().contains(
      QStringLiteral("(%1 ").arg(FilesBelow(results, photos))));

  // A thumbnail cell: the check box clear of the picture, and a click on
  // the box checks the file while a click on the picture only picks it.
  ASSERT_TRUE(page->OpenFolder(photos));
  page->thumbnailButton()->click();
  const int row = page->listModel()->RowOf(beach->nodeId);
  ASSERT_GE(row, 0);
  const QModelIndex cell = page->listModel()->index(row, 0);
  page->thumbnails()->scrollTo(cell);
  const ThumbnailCellRects rects =
      ThumbnailCellLayout(page->thumbnails()->visualRect(cell), page->thumbnails()->style(), page->thumbnails());
  EXPECT_FALSE(rects.check.adjusted(-2, -2, 2, 2).intersects(rects.picture));
  EXPECT_TRUE(page->thumbnails()->visualRect(cell).contains(rects.name.bottomRight()));
  QTest::mouseClick(page->thumbnails()->viewport(), Qt::LeftButton, {}, rects.picture.center());
  EXPECT_EQ(cell.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(page->thumbnails()->currentIndex().row(), row);
  QTest::mouseClick(page->thumbnails()->viewport(), Qt::LeftButton, {}, rects.check.center());
  EXPECT_EQ(cell.data(Qt::CheckStateRole).toInt(), Qt::Checked);
  // A double-click shows the picture in the preview window.
  QTest::mouseDClick(page->thumbnails()->viewport(), Qt::LeftButton, {}, rects.picture.center());
  ASSERT_NE(page->previewWindow(), nullptr);
  EXPECT_TRUE(page->previewWindow()->isVisible());
  CPreviewDlg* shown = page->previewWindow()->preview();
  ASSERT_TRUE(WaitUntil([&] { return shown->shown() == *beach && shown->showingPicture(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(shown->info().contains("beach.jpg"));
  EXPECT_FALSE(shown->pictureSize().isEmpty());
  EXPECT_EQ(cell.data(Qt::CheckStateRole).toInt(), Qt::Checked) << "the double-click on the picture checks nothing";
  page->previewWindow()->close();

  // Renaming: the list shows the new name; an empty one is refused.
  const std::pair<QString, const char*> renames[] = {{QStringLiteral("sea.jpg"), "RenameOK"}, {QString(), "RenameFailed"}};
  for (const auto& [name, said] : renames) {
    QString told;
    WhenModal<CFixFileInfoDlg>([&, name = name](CFixFileInfoDlg* dialog) {
      EXPECT_TRUE(dialog->nameEdit()->text().isEmpty());
      dialog->nameEdit()->setText(name);
      WhenModal<CMessageDlg>([&](CMessageDlg* box) {
        told = box->text();
        box->Answer(true);
      });
      dialog->okButton()->click();
    });
    page->Rename(*beach);
    EXPECT_EQ(told.toStdString(), GetText(said));
    QTest::qWait(20);  // the set's word that the node changed
    EXPECT_EQ(page->listModel()->index(page->listModel()->RowOf(beach->nodeId), 0).data().toString(),
              QStringLiteral("sea.jpg"));
  }
}

TEST(ResultsPage, RebuiltVideosAreToldAndTheirFolderShown) {
  CUVorsaDlg window;
  StartScan(window, vorsa::test::Fixture("fragmented_videos.sh", "fragmented_videos") / "raw.img");
  QString told;
  WhenModal<CMessageDlg>([&](CMessageDlg* box) {
    told = box->text();
    box->Answer(true);
  });
  ASSERT_TRUE(WaitUntil([&] { return !told.isEmpty(); }, std::chrono::seconds(240)));
  EXPECT_TRUE(told.startsWith(QString::fromStdString(FormatText(GetText("VideosRebuilt"), {uint64_t{6}}))))
      << told.toStdString();
  CZeverDlg* page = window.resultsPage();
  const ResultSet& results = window.scanJob()->results();
  ASSERT_TRUE(WaitUntil([&] { return page->listModel()->folder().has_value(); }));
  const NodeRef folder = *page->listModel()->folder();
  EXPECT_EQ(results.Hold(folder.catalogue).Read().part().displayName, GetText("VideoFile"));
  EXPECT_EQ(page->treeModel()->RefAt(page->tree()->currentIndex()), folder);
  ASSERT_GT(page->listModel()->rowCount(), 0);
  for (int row = 0; row < page->listModel()->rowCount(); ++row) {
    const std::string name = ShownName(*page->listModel()->NodeAt(row));
    EXPECT_TRUE(EndsWith(name, ".mp4") || EndsWith(name, ".mov")) << name;
  }
}

// `files` files in a volume's top folder.
PartInfo FlatCatalogue(uint32_t files) {
  using StoredNode = std::remove_cvref_t<decltype(*std::declval<const ResultSet&>().ResolveNode(NodeRef{}))>;
  PartInfo part;
  part.fsKind = FsKind::Ntfs;
  part.volumeLabel = "Data";
  CreateRootAndLostFolders(part);
  for (uint32_t i = 0; i < files; ++i) {
    StoredNode node;
    node.parentId = kRootNodeId;
    node.name = "file_" + std::to_string(i) + ".txt";
    node.SetKind(NodeKind::File);
    node.size = (i * 7919u) % 5'000'000u;
    StoreNode(part, std::move(node), true);
  }
  return part;
}

TEST(ResultsPage, ALongSortSaysSoBeforeAndAfter) {
  ResultSet results(true);
  results.AddCatalogue(FlatCatalogue(110'000), nullptr, false);
  CZeverDlg page;
  page.resize(1000, 700);
  page.show();
  page.ShowResults(results);
  ASSERT_TRUE(page.OpenFolder(NodeRef{ResultSet::kFirstFileSystemIndex, kRootNodeId}));
  QStringList told;
  WhenModal<CMessageDlg>([&](CMessageDlg* box) {
    told << box->text();
    WhenModal<CMessageDlg>([&](CMessageDlg* done) {
      told << done->text();
      done->Answer(true);
    });
    box->Answer(true);
  });
  // A click on the size column's header, as a person sorts.
  QHeaderView* header = page.list()->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(FileListModel::kSize) + 10, header->height() / 2));
  ASSERT_TRUE(WaitUntil([&] { return told.size() == 2; }));
  EXPECT_EQ(told[0].toStdString(), FormatText(GetText("WaitSortMinute"), {uint64_t{11}}));
  EXPECT_EQ(told[1].toStdString(), GetText("SortOK"));
  const auto first = page.listModel()->NodeAt(0);
  const auto second = page.listModel()->NodeAt(1);
  ASSERT_TRUE(first && second);
  if (header->sortIndicatorOrder() == Qt::AscendingOrder)
    EXPECT_LE(first->size, second->size);
  else
    EXPECT_GE(first->size, second->size);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  page.DetachResults();
}

// The files found by type are the tree's first top whether they were there
// when the tree was made or came after the volumes, as a scan brings them.
TEST(ResultModels, TheFilesFoundByTypeComeFirstWheneverTheyCome) {
  ResultSet results(true);
  results.AddCatalogue(FlatCatalogue(3), nullptr, false);
  ResultsHub hub(results);
  FolderTreeModel tree(hub);
  QAbstractItemModelTester tester(&tree);
  ASSERT_EQ(tree.rowCount(), 1) << "no files found by type yet";
  results.EditFoundFiles([](PartInfo& found) {
    NodeValue node;
    node.name = "00001.jpg";
    node.SetKind(NodeKind::File);
    node.parentId = EnsureTypeFolder(46, found)->id;
    StoreNode(found, std::move(node), true);
  });
  ASSERT_TRUE(WaitUntil([&] { return tree.rowCount() == 2; }));
  for (const char* when : {"grown", "made again"}) {
    EXPECT_EQ(tree.RefAt(tree.index(0, 0))->catalogue, ResultSet::kFoundFilesIndex) << when;
    EXPECT_EQ(tree.RefAt(tree.index(1, 0))->catalogue, ResultSet::kFirstFileSystemIndex) << when;
    tree.ShowView(kViewByType);
    tree.ShowView(kViewByPath);
  }
}

// Sorts and checks of big folders run on the explorer's worker: the page is
// busy meanwhile, a newer sort replaces the one running, and checks apply in
// the order clicked.
TEST(ResultsPage, BigSortsAndChecksRunOnTheWorkerInOrder) {
  constexpr uint32_t kFiles = 30'000;
  ResultSet results(true);
  results.AddCatalogue(FlatCatalogue(kFiles), nullptr, false);
  CZeverDlg page;
  page.resize(1000, 700);
  page.show();
  page.ShowResults(results);
  const NodeRef root{ResultSet::kFirstFileSystemIndex, kRootNodeId};
  ASSERT_TRUE(page.OpenFolder(root));
  FileListModel& list = *page.listModel();
  QAbstractItemModelTester tester(&list);
  int sorted = 0;
  QObject::connect(&list, &FileListModel::sortFinished, [&] { ++sorted; });
  list.sort(FileListModel::kSize, Qt::AscendingOrder);
  list.sort(FileListModel::kName, Qt::DescendingOrder);
  EXPECT_TRUE(page.busy());
  ASSERT_TRUE(WaitUntil([&] { return !page.busy(); }));
  EXPECT_EQ(sorted, 1) << "the first sort was replaced";
  ASSERT_EQ(list.total(), static_cast<int>(kFiles));
  for (int row = 1; row < list.rowCount(); ++row)
    ASSERT_GE(ShownName(*list.NodeAt(row - 1)), ShownName(*list.NodeAt(row))) << row;

  const NodeRef first = list.RefAt(0);
  ASSERT_TRUE(page.treeModel()->setData(page.treeModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(page.busy()) << "the top is checked on the worker";
  ASSERT_TRUE(list.setData(list.index(0, FileListModel::kName), Qt::Unchecked, Qt::CheckStateRole));
  ASSERT_TRUE(WaitUntil([&] { return !page.busy(); }));
  EXPECT_EQ(results.CountCheckedFiles().files, kFiles - 1);
  EXPECT_EQ(results.GetCheckState(first), CheckState::Unchecked) << "the file's click came after the top's";
  EXPECT_EQ(results.GetCheckState(root), CheckState::PartlyChecked);
  EXPECT_EQ(list.index(1, FileListModel::kName).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_NE(page.selectionLine(), QString::fromStdString(GetText("SelAndSave")));
  page.DetachResults();
}

// A disk image of files one after the other, each at a sector boundary, and
// a result set whose catalogue lists them in its top folder (their types
// follow their names).
class FilesDisk {
 public:
  NodeRef Add(const std::string& name, std::span<const uint8_t> bytes) {
    using StoredNode = std::remove_cvref_t<decltype(*std::declval<const ResultSet&>().ResolveNode(NodeRef{}))>;
    StoredNode node;
    node.parentId = kRootNodeId;
    node.name = name;
    node.SetKind(NodeKind::File);
    node.size = bytes.size();
    node.locationSector = disk_.size() / 512;
    const uint32_t id = StoreNode(part_, std::move(node), true);
    disk_.insert(disk_.end(), bytes.begin(), bytes.end());
    disk_.resize((disk_.size() + 511) / 512 * 512);
    return NodeRef{ResultSet::kFirstFileSystemIndex, id};
  }
  // The set over the files added; once.
  ResultSet& Results() {
    vorsa::test::WriteFile(part_.openPath, disk_);
    results_.AddCatalogue(std::move(part_), nullptr, false);
    return results_;
  }

 private:
  vorsa::test::TempDir dir_;
  PartInfo part_ = [this] {
    PartInfo part;
    part.fsKind = FsKind::FatFragments;
    part.displayName = "Files";
    part.openPath = (dir_ / "files.img").string();
    CreateRootAndLostFolders(part);
    return part;
  }();
  std::vector<uint8_t> disk_;
  ResultSet results_{true};
};

// The thumbnail the feed builds for `ref`; nothing once the file was found
// to have none.
std::optional<QImage> WaitForThumbnail(PreviewFeed& feed, const ResultSet& results, NodeRef ref) {
  std::optional<QImage> image;
  auto none = [&] {
    return ((results.ResolveNode(ref)->flags & FileNode::kThumbStateMask) >> 7) == uint32_t(ThumbState::None);
  };
  WaitUntil([&] { return (image = feed.Thumbnail(ref, *results.ResolveNode(ref))).has_value() || none(); },
            std::chrono::seconds(20));
  return image;
}

// Pictures of every kind the readers decode get thumbnails and picture
// previews: a PNG, a JPEG and a WebP (lossy and lossless) on a disk image.
TEST(PreviewFeed, ThumbnailsAndPicturePreviewsOfEveryPictureKind) {
  struct Kind {
    const char* format;
    int quality;
    const char* name;
  };
  const Kind kinds[] = {
      {"PNG", -1, "a.png"}, {"JPEG", 85, "b.jpg"}, {"WEBP", 80, "lossy.webp"}, {"WEBP", 100, "lossless.webp"}};
  QImage picture(400, 200, QImage::Format_RGB32);
  picture.fill(QColor(20, 120, 200));
  QPainter(&picture).fillRect(QRect(50, 50, 100, 100), Qt::yellow);
  FilesDisk disk;
  std::vector<NodeRef> refs;
  for (const Kind& kind : kinds) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, kind.format, kind.quality)) << kind.format;
    refs.push_back(disk.Add(kind.name, std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size())));
  }
  ResultSet& results = disk.Results();
  PreviewFeed feed(results);
  std::vector<PreviewShown> previews;
  QObject::connect(&feed, &PreviewFeed::ready, [&](const PreviewShown& shown) { previews.push_back(shown); });
  for (size_t i = 0; i < refs.size(); ++i) {
    const std::optional<QImage> thumbnail = WaitForThumbnail(feed, results, refs[i]);
    ASSERT_TRUE(thumbnail) << kinds[i].format;
    EXPECT_EQ(thumbnail->size(), QSize(kThumbnailSide, kThumbnailSide / 2)) << kinds[i].format;
    feed.Request(refs[i]);
    ASSERT_TRUE(WaitUntil([&] { return previews.size() == i + 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(previews.back().form, PreviewForm::Picture) << kinds[i].format;
    EXPECT_EQ(previews.back().picture.size(), picture.size()) << kinds[i].format;
  }
}

// Documents and text files get a page with their first words as their
// thumbnail; a file of another kind, or a document without words, none.
TEST(PreviewFeed, DocumentsAndTextFilesShowTheirFirstWords) {
  const fs::path samples = vorsa::test::Fixture("file_samples.sh", "file_samples");
  const char* const files[] = {"letter.docx", "words.txt", "page.html", "picture.psd"};
  FilesDisk disk;
  std::vector<NodeRef> refs;
  for (const char* name : files) refs.push_back(disk.Add(name, vorsa::test::ReadFile(samples / name)));
  const std::vector<uint8_t> blank(2048, ' ');
  refs.push_back(disk.Add("blank.txt", blank));
  ResultSet& results = disk.Results();
  PreviewFeed feed(results);
  auto inked = [](const QImage& page) {
    int dark = 0;
    for (int y = 6; y < page.height() - 6; ++y)
      for (int x = 6; x < page.width() - 6; ++x) dark += qGray(page.pixel(x, y)) < 128;
    return dark;
  };
  for (size_t i = 0; i < 3; ++i) {
    const std::optional<QImage> page = WaitForThumbnail(feed, results, refs[i]);
    ASSERT_TRUE(page) << files[i];
    EXPECT_EQ(page->height(), kThumbnailSide) << files[i];
    EXPECT_GT(inked(*page), 30) << files[i] << ": words are drawn";
  }
  EXPECT_FALSE(WaitForThumbnail(feed, results, refs[3])) << "no picture the readers decode, no document";
  EXPECT_FALSE(WaitForThumbnail(feed, results, refs[4])) << "a text of blanks only";
}

// The list's size and time texts, and the dump of a file's first bytes.
TEST(ResultTexts, SizesTimesAndHexDump) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "      0 KB"}, {1023, "      1 KB"}, {1523, "      1 KB"}, {1524, "      2 KB"}, {10 << 20, "  10240 KB"}};
  for (const auto& [bytes, text] : sizes) {
    FileNode node;
    node.size = bytes;
    EXPECT_EQ(ListSizeText(node).toStdString(), text) << bytes;
  }
  EXPECT_EQ(PackedTimeText(0).toStdString(), "1900-01-01  00:00");
  EXPECT_EQ(PackedTimeText(EncodePackedTime({2021, 3, 4, 5, 6, 7})).toStdString(), "2021-03-04  05:06:07");

  const std::string text = "0123456789ABCDEFGHIJ";
  const QStringList rows =
      HexDumpText(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())).split("\r\n");
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].size(), 76);
  EXPECT_EQ(rows[1].toStdString(),
            "000000 30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46     0123456789ABCDEF");
  EXPECT_EQ(rows[2].toStdString(),
            "000010 47 48 49 4A                                          GHIJ            ");
  std::vector<uint8_t> big(20000, 0x7F);
  big[1] = 0x0A;
  big[2] = 0xE4;
  const QStringList bigRows = HexDumpText(big).split("\r\n");
  EXPECT_EQ(bigRows.size(), 1 + 1024) << "16 KiB at most";
  EXPECT_TRUE(bigRows.back().startsWith("003FF0"));
  EXPECT_EQ(bigRows[1].mid(60, 3).toStdString(), "...");
}

}  // namespace
}  // namespace vorsa::ui
