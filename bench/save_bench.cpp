// Saving found files from an image with a warm page cache: many small files,
// and one large file, each read through the sector reader and written into
// a fresh folder (on the file system of $TMPDIR) as a recovery does. The
// same bytes copied with `cp -r` from a folder are the measure to compare
// against (bench/recover_vs_tsk.sh does that for whole runs).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "catalogue/filing.h"
#include "catalogue/result_set.h"
#include "catalogue/tree.h"
#include "recovery/save.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// An image of `files` files of 1 to 64 KiB (or one file of `bigMiB`) laid
// end to end, and a result set whose catalogue points at them.
class SaveSource {
 public:
  SaveSource(uint32_t files, uint64_t bigMiB) {
    char pattern[] = "/tmp/vorsa-save-bench-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    image_ = folder_ / "image";
    std::mt19937 random(5);
    PartInfo part;
    part.fsKind = FsKind::FatFragments;
    part.volumeLabel = "BENCH";
    part.openPath = image_.string();
    CreateRootAndLostFolders(part);
    std::ofstream out(image_, std::ios::binary);
    std::vector<char> block(64 * 1024);
    uint64_t sector = 0;
    uint32_t folderId = kRootNodeId;
    for (uint32_t i = 0; i < files; ++i) {
      if (i % 100 == 0) {
        NodeValue folder;
        folder.parentId = kRootNodeId;
        folder.name = "d" + std::to_string(i / 100);
        folder.SetKind(NodeKind::Folder);
        folderId = StoreNode(part, std::move(folder), true);
      }
      const uint64_t size = bigMiB ? bigMiB << 20 : 1024 + random() % (63 * 1024);
      NodeValue file;
      file.parentId = bigMiB ? kRootNodeId : folderId;
      file.name = "f" + std::to_string(i) + ".bin";
      file.SetKind(NodeKind::File);
      file.locationSector = sector;
      file.size = size;
      StoreNode(part, std::move(file), true);
      for (uint64_t written = 0; written < size; written += block.size()) {
        for (char& c : block) c = static_cast<char>(random());
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
      }
      const uint64_t padded = (size + 511) / 512 * 512;
      out.write(block.data(), static_cast<std::streamsize>(padded - size));
      sector += padded / 512;
      bytes_ += size;
    }
    LinkTree(part);
    results_.ResetResults(false);
    AddCatalogueToResults(std::move(part), results_, nullptr, false);
    results_.ToggleCheck({ResultSet::kFirstFileSystemIndex, kRootNodeId}, nullptr);
  }
  ~SaveSource() { fs::remove_all(folder_); }

  void SaveOnce(benchmark::State& state) {
    state.PauseTiming();
    fs::remove_all(folder_ / "out");
    state.ResumeTiming();
    SaveJob job;
    job.targetFolder = folder_ / "out";
    SaveEnvironment environment;
    environment.saveDir = "";
    SaveRun run(results_, job, SaveCommand::Checked, environment);
    run.Wait();
    if (run.saver().summary().saved == 0) state.SkipWithError("nothing saved");
  }
  uint64_t bytes() const { return bytes_; }

 private:
  fs::path folder_;
  fs::path image_;
  ResultSet results_{false};
  uint64_t bytes_ = 0;
};

void BM_SaveSmallFiles(benchmark::State& state) {
  SaveSource source(static_cast<uint32_t>(state.range(0)), 0);
  for (auto _ : state) source.SaveOnce(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.bytes()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveSmallFiles)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveLargeFile(benchmark::State& state) {
  SaveSource source(1, static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) source.SaveOnce(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.bytes()));
}
BENCHMARK(BM_SaveLargeFile)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorsa
