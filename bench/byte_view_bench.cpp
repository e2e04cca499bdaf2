// The deep scan's tests read a few fixed offsets of every 512-byte sector
// through ByteView; this measures that pattern over one 8 MiB chunk, in bytes
// of chunk per second, on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "foundation/byte_view.h"

namespace vorsa {
namespace {

constexpr size_t kSector = 512;
constexpr size_t kChunkBytes = 16384 * kSector;

std::vector<uint8_t> RandomChunk() {
  std::mt19937 rng(7);
  std::vector<uint8_t> chunk(kChunkBytes);
  for (auto& byte : chunk) byte = static_cast<uint8_t>(rng());
  return chunk;
}

// The fields a boot-sector, record and directory test looks at first.
void BM_FixedOffsetReadsPerSector(benchmark::State& state) {
  const std::vector<uint8_t> chunk = RandomChunk();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t at = 0; at < kChunkBytes; at += kSector) {
      const ByteView sector(chunk.data() + at, kSector, at);
      sum += sector.U16(510) + sector.U8(0) + sector.U32(0) + sector.U16(11) + sector.U8(13) + sector.U16(20) +
             sector.U64(40) + sector.Be32(4) + sector.Matches(3, "NTFS    ");
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunkBytes));
}
BENCHMARK(BM_FixedOffsetReadsPerSector);

// A cursor walking each sector's first fields in order, with its checks.
void BM_CursorReadsPerSector(benchmark::State& state) {
  const std::vector<uint8_t> chunk = RandomChunk();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t at = 0; at < kChunkBytes; at += kSector) {
      ByteCursor cursor(ByteView(chunk.data() + at, kSector, at));
      sum += cursor.U32("magic") + cursor.U16("offset") + cursor.U16("count") + cursor.U64("sequence") +
             cursor.U16At(510, "signature") + cursor.ok();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunkBytes));
}
BENCHMARK(BM_CursorReadsPerSector);

}  // namespace
}  // namespace vorsa
