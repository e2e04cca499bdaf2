// The video reassembly's work on every chunk a scan reads: the per-byte pass
// for MP4/QuickTime atoms and sample starts, and the transport-stream walk,
// over 8 MiB chunks that hold no video (random bytes, zeros, text), which is
// what most of a disk is; and both over a chunk of H.264 media data, where
// they find something at every sample.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "video/atom_pass.h"
#include "video/mts_walker.h"
#include "video/sample_chains.h"

namespace vorsa {
namespace {

constexpr size_t kChunkBytes = 8 << 20;

std::vector<uint8_t> Chunk(int kind) {
  std::vector<uint8_t> bytes(kChunkBytes, 0);
  std::mt19937 random(7);
  if (kind == 0) {
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
  } else if (kind == 2) {
    const std::string line = "The harbour master's log for the morning: three ferries, one freighter, fog. ";
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(line[i % line.size()]);
  } else if (kind == 3) {
    // Media data: length-prefixed slices of 2 to 30 KiB with a slice header.
    for (size_t at = 0; at + 64 < bytes.size();) {
      const auto length = static_cast<uint32_t>(2048 + random() % 28000);
      for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
      bytes[at + 4] = 0x41;
      bytes[at + 5] = 0x9A;
      for (size_t i = at + 6; i < std::min(bytes.size(), at + 4 + length); ++i) bytes[i] = static_cast<uint8_t>(random());
      at += 4 + length;
    }
  }
  return bytes;
}

const char* KindName(int kind) {
  static const char* kNames[] = {"random", "zeros", "text", "h264"};
  return kNames[kind];
}

void AtomPass(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<uint8_t> bytes = Chunk(kind);
  ChunkAtoms atoms;
  for (auto _ : state) {
    atoms.Clear();
    FindAtomsAndSampleStarts(ByteView(bytes.data(), bytes.size()), bytes.size(), 0, SampleStartSwitches{}, atoms);
    benchmark::DoNotOptimize(atoms.sampleNal.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(KindName(kind));
}
BENCHMARK(AtomPass)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The pass and the chains it seeds, chunk after chunk.
void AtomPassWithChains(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<uint8_t> bytes = Chunk(kind);
  ChunkAtoms atoms;
  SampleChainFinder chains;
  std::vector<ChunkChains> found;
  uint64_t at = 0;
  for (auto _ : state) {
    atoms.Clear();
    found.clear();
    const ByteView chunk(bytes.data(), bytes.size());
    FindAtomsAndSampleStarts(chunk, bytes.size(), at, SampleStartSwitches{}, atoms);
    chains.Chunk(chunk, at, atoms.chainSeeds, found);
    at += bytes.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(KindName(kind));
}
BENCHMARK(AtomPassWithChains)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void MtsWalk(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<uint8_t> bytes = Chunk(kind);
  MtsWalker walker;
  std::vector<MtsRun> runs;
  uint64_t at = 0;
  for (auto _ : state) {
    walker.Walk(ByteView(bytes.data(), bytes.size()), at, runs);
    at += bytes.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(KindName(kind));
}
BENCHMARK(MtsWalk)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorsa
