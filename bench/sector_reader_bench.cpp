// What the sector reader costs around the device itself: 8 MiB chunks read
// in place as a scan reads them, and the one-sector reads parsers make, from
// a source in memory. With several threads each reads a device of its own,
// as a scan, a save and a clone do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "device/sector_reader.h"

namespace vorsa {
namespace {

constexpr uint64_t kSourceSectors = 1 << 17;  // 64 MiB, read round and round

// A device whose sectors are a block of memory.
class MemoryDevice final : public platform::BlockSource {
 public:
  int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
    std::memcpy(buffer, bytes_.data() + offset, length);
    return static_cast<int64_t>(length);
  }

 private:
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kSourceSectors * kSectorSize, 0x5A);
};

DeviceHandle OpenMemoryDevice() {
  return OpenSource(std::make_shared<MemoryDevice>(), "memory", kSourceSectors - 1)
      .CountingInto(std::make_shared<ReadCounters>());
}

void BM_ReadChunkInPlace(benchmark::State& state) {
  const DeviceHandle device = OpenMemoryDevice();
  device.handle->SetSmallReads(state.range(0) != 0);
  platform::IoBuffer chunk(static_cast<size_t>(kChunkSectors) * kSectorSize);
  uint64_t lba = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadSectors(device, chunk, lba, kChunkSectors));
    lba = (lba + kChunkSectors) % kSourceSectors;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunkSectors * kSectorSize);
}
BENCHMARK(BM_ReadChunkInPlace)->ArgName("small")->Arg(0)->Arg(1)->Threads(1)->Threads(2)->UseRealTime();

void BM_ReadOneSector(benchmark::State& state) {
  const DeviceHandle device = OpenMemoryDevice();
  uint8_t sector[kSectorSize];
  uint64_t lba = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadSectors(device, sector, lba, 1));
    lba = (lba + 8) % kSourceSectors;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadOneSector)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
}  // namespace vorsa
