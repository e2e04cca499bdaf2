// Writing and reading a saved scan of one million hits, mixed as a deep scan
// of a used disk leaves them: files found by signature (some with a name
// text), NTFS file records with their names and run lists, folder sectors,
// and a few boot sectors with their 512-byte copies. Reports the bytes
// moved per second and the file's bytes per hit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "persist/saved_scan_file.h"

namespace vorsa {
namespace {

constexpr size_t kHits = 1000000;

SectorInfo MixedHit(size_t i) {
  SectorInfo hit;
  hit.sector = 64 + i * 37;
  switch (i % 20) {
    case 0: {  // boot sector
      hit.kind = kKindNtfsBoot;
      hit.detail = std::make_shared<const BootSector>();
      break;
    }
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {  // file record
      hit.kind = kKindFileRecord;
      RecordDigest digest;
      digest.parentId = 5;
      digest.recordNumber = static_cast<uint32_t>(i);
      digest.name = "IMG_" + std::to_string(i) + ".JPG";
      digest.runList = {0x31, 0x20, 0x10, 0x40, 0x00};
      digest.size = 3000000;
      digest.allocatedSize = 3002368;
      digest.digestFlags = kDigestInUse;
      digest.recordBytes = 1024;
      hit.detail = std::make_shared<const RecordDigest>(std::move(digest));
      break;
    }
    case 6:
    case 7: {  // folder sectors
      hit.kind = kKindFatDirectory;
      hit.detail = FolderClusters{static_cast<uint32_t>(i), 2};
      break;
    }
    case 8:
    case 9:
    case 10: {  // documents with a name text
      hit.kind = 36;
      hit.status = 4;
      hit.size = 24576;
      hit.detail = std::make_shared<const NameText>(NameText{"Minutes of the meeting " + std::to_string(i % 97)});
      break;
    }
    default:  // pictures and other files
      hit.kind = 46;
      hit.status = 4;
      hit.size = 2500000;
      break;
  }
  return hit;
}

const HitStore& MillionHits() {
  static const HitStore* hits = [] {
    auto* store = new HitStore;
    std::vector<SectorInfo> chunk;
    // The chunk's start is taken before the hits are moved away.
    const auto storeChunk = [&] {
      const uint64_t start = chunk.front().sector & ~uint64_t{16383};
      store->StoreChunkHits(start, std::move(chunk));
      chunk.clear();
    };
    for (size_t i = 0; i < kHits; ++i) {
      SectorInfo hit = MixedHit(i);
      if (!chunk.empty() && (chunk.back().sector >> 14) != (hit.sector >> 14)) storeChunk();
      chunk.push_back(std::move(hit));
    }
    storeChunk();
    return store;
  }();
  return *hits;
}

constexpr uint64_t kDeviceSectors = 64 + kHits * 37 + 16384;

SavedScanHead Head() {
  SavedScanHead head;
  head.identity = "kind=image\npath=/bench/disk.img\nsectors=" + std::to_string(kDeviceSectors) + "\nfirst=";
  head.chunkMap.assign((kDeviceSectors + 16383) / 16384, 2);
  head.rangeEnd = head.chunkMap.size() * 16384;
  head.position = head.rangeEnd;
  return head;
}

std::filesystem::path SavePath() { return std::filesystem::temp_directory_path() / "vorsa-saved-scan-bench.dat"; }

void WriteSave() {
  BufferedSaveFile file = BufferedSaveFile::ForWriting(SavePath());
  std::string error;
  if (!WriteScanData(file, Head(), MillionHits(), {}, &error) || !file.Close()) std::abort();
}

void BM_SaveMillionHits(benchmark::State& state) {
  MillionHits();
  for (auto _ : state) WriteSave();
  const auto bytes = std::filesystem::file_size(SavePath());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_MiB"] = static_cast<double>(bytes) / 1048576.0;
  state.counters["bytes_per_hit"] = static_cast<double>(bytes) / kHits;
  state.counters["hits_per_s"] = benchmark::Counter(static_cast<double>(kHits), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveMillionHits)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMillionHits(benchmark::State& state) {
  WriteSave();
  SaveExpectation expected;
  expected.chunkCount = Head().chunkMap.size();
  expected.diskSectorCount = kDeviceSectors;
  for (auto _ : state) {
    BufferedSaveFile file = BufferedSaveFile::ForReading(SavePath());
    LoadedScan loaded = ReadScanData(file, expected, {}, {});
    if (!loaded || loaded.scan->hits.size() != kHits) std::abort();
    benchmark::DoNotOptimize(loaded);
  }
  const auto bytes = std::filesystem::file_size(SavePath());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["hits_per_s"] = benchmark::Counter(static_cast<double>(kHits), benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove(SavePath());
}
BENCHMARK(BM_LoadMillionHits)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorsa
