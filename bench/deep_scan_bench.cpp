// The deep scan's per-chunk work (signature test, sector classifier, hit
// store) over one 8 MiB chunk that holds no structure and starts no file:
// random data, as most of a used disk looks to it, and blank sectors; with
// and without carving, which such a chunk should cost nothing.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scan/chunk_ring.h"
#include "scan/deep_scan.h"
#include "scan/scan_carving.h"

namespace vorsa {
namespace {

std::vector<uint8_t> RandomChunk() {
  std::mt19937 rng(11);
  std::vector<uint8_t> chunk(kChunkDataBytes);
  for (auto& byte : chunk) byte = static_cast<uint8_t>(rng());
  return chunk;
}

void ProcessChunk(benchmark::State& state, const std::vector<uint8_t>& bytes, bool carve) {
  DiskInfo device;
  device.deviceKind = DeviceKind::Image;
  device.sectorCount = device.diskSectorCount = 4 * kChunkSectors;
  ScanState scanned(std::make_shared<JobControl>(JobKind::Scan, nullptr), device, ScanSettings{});
  std::string error;
  if (!scanned.scheduler.PrepareScan(device, scanned.settings, {}, &error)) state.SkipWithError(error.c_str());
  const ScanContext context(scanned, DeviceHandle{}, nullptr);
  ScanCarving carving;
  DeepScan scan(DeepScanOptions{false, nullptr, carve ? &carving : nullptr});
  DeepScanStatus status;
  scan.BeginScan(context, status);
  ChunkData chunk;
  chunk.firstSector = kChunkSectors;
  chunk.sectorsRead = kChunkSectors;
  chunk.whole = true;
  chunk.bytes = bytes;
  for (auto _ : state) {
    scan.ProcessChunk(chunk, status);
    benchmark::DoNotOptimize(status);
  }
  scan.EndScan(false, status);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["hits"] = static_cast<double>(scanned.hits.HitCount());
}

void BM_ProcessChunkRandom(benchmark::State& state) { ProcessChunk(state, RandomChunk(), state.range(0) != 0); }
void BM_ProcessChunkBlank(benchmark::State& state) {
  ProcessChunk(state, std::vector<uint8_t>(kChunkDataBytes, 0), state.range(0) != 0);
}

BENCHMARK(BM_ProcessChunkRandom)->ArgName("carving")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessChunkBlank)->ArgName("carving")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorsa
