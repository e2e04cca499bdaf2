// The results explorer's models over a million found files: a catalogue
// whose top folder holds them all (the list's worst case) beside a tree of
// folders. Times showing the folder and painting the first screen of the
// list, scrolling it to the bottom, switching views and checking the root;
// reports the bytes the list keeps per file and the longest single step the
// interface thread took.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>
#include <chrono>
#include <memory>
#include <string>

#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "ui/result_models.h"

namespace vorsa::ui {
namespace {

constexpr uint32_t kFiles = 1'000'000;
constexpr const char* kExtensions[] = {".jpg", ".docx", ".mp4", ".txt", ".png"};

using Clock = std::chrono::steady_clock;

// A node as StoreNode takes it: a node with its name.
using StoredNode = std::remove_cvref_t<decltype(*std::declval<const ResultSet&>().ResolveNode(NodeRef{}))>;

// `files` files in the root, and a hundred folders of a hundred files.
PartInfo FlatCatalogue(uint32_t files) {
  PartInfo part;
  part.fsKind = FsKind::Ntfs;
  part.volumeLabel = "Data";
  CreateRootAndLostFolders(part);
  for (uint32_t f = 0; f < 100; ++f) {
    StoredNode folder;
    folder.parentId = kRootNodeId;
    folder.name = "folder_" + std::to_string(f);
    folder.SetKind(NodeKind::Folder);
    const uint32_t id = StoreNode(part, std::move(folder), true);
    for (uint32_t i = 0; i < 100; ++i) {
      StoredNode node;
      node.parentId = id;
      node.name = "inner_" + std::to_string(i) + kExtensions[i % 5];
      node.SetKind(NodeKind::File);
      node.size = i * 1000u;
      StoreNode(part, std::move(node), true);
    }
  }
  for (uint32_t i = 0; i < files; ++i) {
    StoredNode node;
    node.parentId = kRootNodeId;
    node.name = "file_" + std::to_string(i) + kExtensions[i % 5];
    node.SetKind(i % 3 == 0 ? NodeKind::DeletedFile : NodeKind::File);
    node.size = (i * 7919u) % 5'000'000u;
    node.created = EncodePackedTime(CivilTime{1995 + static_cast<int>(i % 30), static_cast<int>(i % 12) + 1,
                                              static_cast<int>(i % 28) + 1, 10, 0, 0});
    node.modified = node.created;
    StoreNode(part, std::move(node), true);
  }
  return part;
}

QApplication& App() {
  static int argc = 1;
  static char name[] = "explorer_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

struct Explorer {
  Explorer() {
    results.AddCatalogue(FlatCatalogue(kFiles), nullptr, false);
    hub = std::make_unique<ResultsHub>(results);
    tree = std::make_unique<FolderTreeModel>(*hub);
    list = std::make_unique<FileListModel>(*hub);
    treeView.setModel(tree.get());
    listView.setModel(list.get());
    treeView.resize(300, 700);
    listView.resize(800, 700);
  }
  NodeRef Root() const { return NodeRef{ResultSet::kFirstFileSystemIndex, kRootNodeId}; }

  QApplication& app = App();  // before any widget
  ResultSet results{true};
  std::unique_ptr<ResultsHub> hub;
  std::unique_ptr<FolderTreeModel> tree;
  std::unique_ptr<FileListModel> list;
  QTreeView treeView;
  QTableView listView;
};

Explorer& Shared() {
  static Explorer explorer;
  return explorer;
}

void Longest(benchmark::State& state, Clock::duration step, double& longestMs) {
  longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(step).count());
  state.counters["longest_step_ms"] = longestMs;
}

// Showing the top folder of a million files and painting the first screen of
// the tree and the list.
void BM_FirstPaint(benchmark::State& state) {
  Explorer& e = Shared();
  double longest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    e.tree->ShowView(kViewByType);
    e.tree->ShowView(kViewByPath);
    e.list->ShowFolder(e.Root());
    benchmark::DoNotOptimize(e.treeView.grab());
    benchmark::DoNotOptimize(e.listView.grab());
    Longest(state, Clock::now() - start, longest);
  }
  state.counters["list_bytes_per_file"] =
      static_cast<double>(e.list->total() * sizeof(uint32_t)) / static_cast<double>(e.list->total());
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// Scrolling the list from the top to the bottom a page at a time, fetching
// rows as the view asks; each page is painted.
void BM_ScrollToBottom(benchmark::State& state) {
  Explorer& e = Shared();
  double longest = 0;
  for (auto _ : state) {
    e.list->ShowFolder(e.Root());
    QScrollBar* bar = e.listView.verticalScrollBar();
    int pages = 0;
    while (true) {
      const auto start = Clock::now();
      bar->setValue(bar->value() + bar->pageStep() * 200);
      e.listView.grab();
      QApplication::processEvents();
      Longest(state, Clock::now() - start, longest);
      ++pages;
      if (bar->value() >= bar->maximum() && e.list->rowCount() >= e.list->total()) break;
    }
    state.counters["pages"] = pages;
  }
}
BENCHMARK(BM_ScrollToBottom)->Unit(benchmark::kMillisecond)->Iterations(1);

// Switching the tree between the views by path, type and date.
void BM_SwitchViews(benchmark::State& state) {
  Explorer& e = Shared();
  double longest = 0;
  for (auto _ : state) {
    for (int32_t view : {kViewByType, kViewByCreated, kViewByModified, kViewByPath}) {
      const auto start = Clock::now();
      e.results.SetViewCode(view);
      e.tree->ShowView(view);
      e.treeView.expand(e.tree->index(0, 0));
      benchmark::DoNotOptimize(e.treeView.grab());
      Longest(state, Clock::now() - start, longest);
    }
  }
}
BENCHMARK(BM_SwitchViews)->Unit(benchmark::kMillisecond)->Iterations(5);

// Checking the root: every file below it, then the rows shown repainted.
void BM_CheckRoot(benchmark::State& state) {
  Explorer& e = Shared();
  e.results.SetViewCode(kViewByPath);
  e.list->ShowFolder(e.Root());
  double longest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    e.hub->ToggleCheck(e.Root());
    benchmark::DoNotOptimize(e.listView.grab());
    Longest(state, Clock::now() - start, longest);
  }
}
BENCHMARK(BM_CheckRoot)->Unit(benchmark::kMillisecond)->Iterations(4);

// Sorting the million rows by name.
void BM_SortByName(benchmark::State& state) {
  Explorer& e = Shared();
  e.list->ShowFolder(e.Root());
  for (auto _ : state) e.list->sort(FileListModel::kName, Qt::AscendingOrder);
}
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace vorsa::ui
