// The deep scan's per-chunk work (signature test, sector classifier, hit
// store) over one 8 MiB chunk that holds no structure and starts no file:
// random data, as most of a used disk looks to it, and blank sectors.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scan/chunk_ring.h"
#include "scan/deep_scan.h"

namespace vorsa {
namespace {

std::vector<uint8_t> RandomChunk() {
  std::mt19937 rng(11);
  std::vector<uint8_t> chunk(kChunkDataBytes);
  for (auto& byte : chunk) byte = static_cast<uint8_t>(rng());
  return chunk;
}

void ProcessChunk(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  DiskInfo device;
  device.deviceKind = DeviceKind::Image;
  device.sectorCount = device.diskSectorCount = 4 * kChunkSectors;
  ScanSettings settings;
  ScanTask task;
  ScanScheduler scheduler;
  std::string error;
  if (!scheduler.PrepareScan(device, settings, {}, &error)) state.SkipWithError(error.c_str());
  HitStore hits;
  ReadCounters reads;
  const ScanContext context{device, settings, task, scheduler, hits, reads, DeviceHandle{}, nullptr};
  DeepScan scan;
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
  state.counters["hits"] = static_cast<double>(hits.HitCount());
}

void BM_ProcessChunkRandom(benchmark::State& state) { ProcessChunk(state, RandomChunk()); }
void BM_ProcessChunkBlank(benchmark::State& state) { ProcessChunk(state, std::vector<uint8_t>(kChunkDataBytes, 0)); }

BENCHMARK(BM_ProcessChunkRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessChunkBlank)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorsa
