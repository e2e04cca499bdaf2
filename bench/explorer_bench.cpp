// The results explorer's models over a million found files: a catalogue
// whose top folder holds them all (the list's worst case) beside a tree of
// folders. Times showing the folder and painting the first screen of the
// list, scrolling it to the bottom, switching views and checking the root;
// reports the bytes the list keeps per file and the longest single step the
// interface thread took. Then the thumbnails of a folder of 1,000 JPEGs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "ui/result_models.h"
#include "ui/results_page.h"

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

  ResultSet results{true};
  std::unique_ptr<ResultsHub> hub;
  std::unique_ptr<FolderTreeModel> tree;
  std::unique_ptr<FileListModel> list;
  QTreeView treeView;
  QTableView listView;
};

// Made by the first benchmark that needs it; its widgets go before the
// application does, at the end of main.
std::unique_ptr<Explorer> shared;

Explorer& Shared() {
  if (!shared) shared = std::make_unique<Explorer>();
  return *shared;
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

// The results growing while the list shows the folder of a million files, as
// they do every few hundred milliseconds while a scan runs: the models tell
// what is new on the interface thread.
void BM_GrowWhileShown(benchmark::State& state) {
  Explorer& e = Shared();
  e.list->ShowFolder(e.Root());
  double longest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    emit e.hub->resultsGrew();
    Longest(state, Clock::now() - start, longest);
  }
}
BENCHMARK(BM_GrowWhileShown)->Unit(benchmark::kMillisecond)->Iterations(5);

// Runs the interface thread until the explorer's worker is done, painting
// the list as a person's screen would be meanwhile; each step is timed.
// The interface thread's own CPU time, which the machine's other load does
// not stretch as it stretches the wall clock.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The longest step of the interface thread, by the wall clock and by its
// CPU time.
struct Steps {
  void Time(benchmark::State& state, const std::function<void()>& step) {
    const auto at = Clock::now();
    const double cpu = ThreadCpuMs();
    step();
    Longest(state, Clock::now() - at, wallMs);
    cpuMs = std::max(cpuMs, ThreadCpuMs() - cpu);
    state.counters["longest_step_cpu_ms"] = cpuMs;
  }
  double wallMs = 0;
  double cpuMs = 0;
};

// Runs the interface thread until the explorer's worker is done, painting
// the list as a person's screen would be meanwhile; each step is timed.
void UntilWorkerDone(benchmark::State& state, Explorer& e, Steps& steps) {
  for (bool busy = true; busy;) {
    steps.Time(state, [&] {
      QApplication::processEvents();
      benchmark::DoNotOptimize(e.listView.grab());
    });
    busy = e.hub->worker().busy();
    if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Checking the root: every file below it (on the worker), the list painted
// meanwhile and after.
void BM_CheckRoot(benchmark::State& state) {
  Explorer& e = Shared();
  e.results.SetViewCode(kViewByPath);
  e.list->ShowFolder(e.Root());
  Steps steps;
  for (auto _ : state) {
    steps.Time(state, [&] { e.hub->ToggleCheck(e.Root()); });
    UntilWorkerDone(state, e, steps);
  }
}
BENCHMARK(BM_CheckRoot)->Unit(benchmark::kMillisecond)->Iterations(4);

// Sorting the million rows by name (on the worker), the list painted
// meanwhile and after.
void BM_SortByName(benchmark::State& state) {
  Explorer& e = Shared();
  e.list->ShowFolder(e.Root());
  Steps steps;
  for (auto _ : state) {
    steps.Time(state, [&] { e.list->sort(FileListModel::kName, Qt::AscendingOrder); });
    UntilWorkerDone(state, e, steps);
  }
}
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---------------------------------------------------------------- thumbnails

constexpr int kJpegs = 1000;

// A disk image of `kJpegs` camera-sized JPEGs one after the other, each at a
// sector boundary, and the catalogue that lists them in one folder.
struct JpegDisk {
  JpegDisk() {
    path = (std::filesystem::temp_directory_path() / ("explorer_bench_jpegs_" + std::to_string(getpid()) + ".img")).string();
    std::ofstream out(path, std::ios::binary);
    // One noisy base picture; each file draws its own bands over it, so no
    // two files are alike and none is as cheap to decode as a flat colour.
    QImage base(1280, 960, QImage::Format_RGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < base.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(base.scanLine(y));
      for (int x = 0; x < base.width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        row[x] = qRgb((x / 7 + (seed >> 24) % 40) & 0xFF, (y / 5 + (seed >> 16) % 40) & 0xFF, ((x + y) / 11) & 0xFF);
      }
    }
    part.fsKind = FsKind::FatFragments;
    part.displayName = "Pictures";
    part.openPath = path;
    CreateRootAndLostFolders(part);
    uint64_t offset = 0;
    for (int i = 0; i < kJpegs; ++i) {
      QImage picture = base;
      QPainter painter(&picture);
      painter.fillRect(QRect(0, (i * 37) % 860, 1280, 100), QColor::fromHsv((i * 47) % 360, 200, 220));
      painter.end();
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      picture.save(&buffer, "JPEG", 85);
      out.write(bytes.constData(), bytes.size());
      jpegBytes += static_cast<uint64_t>(bytes.size());
      StoredNode node;
      node.parentId = kRootNodeId;
      node.name = "IMG_" + std::to_string(1000 + i) + ".jpg";
      node.SetKind(NodeKind::File);
      node.typeId = 46;  // jpg
      node.size = static_cast<uint64_t>(bytes.size());
      node.locationSector = offset / 512;
      StoreNode(part, std::move(node), true);
      offset += (static_cast<uint64_t>(bytes.size()) + 511) / 512 * 512;
      out.seekp(static_cast<std::streamoff>(offset));
    }
    out.close();
    std::filesystem::resize_file(path, offset);
  }
  ~JpegDisk() { std::filesystem::remove(path); }

  std::string path;
  PartInfo part;
  uint64_t jpegBytes = 0;
};

// Whether every cell the thumbnail view shows has its picture. Only the
// shown rows are looked at: the check runs at every step of the event loop,
// and would otherwise weigh on the time it measures.
bool ScreenBuilt(CZeverDlg& page, int& cells) {
  FileListModel* model = page.listModel();
  const auto [first, end] = page.ShownThumbnailRows();
  cells = end - first;
  bool built = true;
  for (int row = first; row < end; ++row)
    built = page.previewFeed()->thumbnails().Get(model->RefAt(row)).has_value() && built;
  return built;
}

// A folder of 1,000 JPEGs shown as thumbnails, offscreen: the time until
// the first screen's cells have their pictures, and until every cell has
// (the view scrolled a page further each time the page shown is complete),
// against the time one thread takes to decode them all. The longest step of
// the interface thread is reported too.
void BM_Thumbnails1000Jpegs(benchmark::State& state) {
  static JpegDisk disk;
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResultSet results{true};
    PartInfo part = disk.part.DescribeCopy();
    CopyCatalogue(disk.part, part);
    results.AddCatalogue(std::move(part), nullptr, false);
    CZeverDlg page;
    page.resize(1060, 768);
    page.show();
    page.ShowResults(results);
    page.OpenFolder(NodeRef{ResultSet::kFirstFileSystemIndex, kRootNodeId});
    state.ResumeTiming();

    const auto start = Clock::now();
    auto step = [&] {
      const auto at = Clock::now();
      QApplication::processEvents();
      Longest(state, Clock::now() - at, longest);
    };
    page.thumbnailButton()->click();
    int cells = 0;
    while (!ScreenBuilt(page, cells)) step();
    const auto firstScreen = Clock::now() - start;
    // A page further down as soon as the one shown has its pictures.
    QScrollBar* bar = page.thumbnails()->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
      bar->setValue(bar->value() + bar->pageStep());
      int shown = 0;
      while (!ScreenBuilt(page, shown)) step();
    }
    const auto all = Clock::now() - start;
    state.counters["first_screen_ms"] = std::chrono::duration<double, std::milli>(firstScreen).count();
    state.counters["first_screen_cells"] = cells;
    state.counters["all_ms"] = std::chrono::duration<double, std::milli>(all).count();

    // The same pictures decoded on one thread, read from memory.
    state.PauseTiming();
    std::ifstream in(disk.path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto decodeStart = Clock::now();
    for (uint32_t id = kRootNodeId + 1; id < disk.part.table.nodeCount; ++id) {
      const FileNode* node = GetNode(disk.part, id);
      if (!node || !node->IsFile()) continue;
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + node->locationSector * 512;
      benchmark::DoNotOptimize(DecodeThumbnail(std::span(data, node->size)));
    }
    state.counters["decode_alone_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - decodeStart).count();
    page.DetachResults();
    state.ResumeTiming();
  }
  state.counters["mib_of_jpegs"] = static_cast<double>(disk.jpegBytes) / (1 << 20);
}
BENCHMARK(BM_Thumbnails1000Jpegs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vorsa::ui

// The application lives in main, not in a static: a static one would be
// torn down after the parts of Qt it still uses at exit.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vorsa::ui::shared.reset();
  return 0;
}
