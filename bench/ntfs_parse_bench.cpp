// Reading a whole NTFS volume into its catalogue: every MFT record parsed,
// linked into the tree, the recycle bin restored. The volume is the image
// named by VORSA_NTFS_IMAGE (bench/ntfs_vs_fls.sh makes one of 100,000
// files); the rate counts the MFT's records, used or not.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "filesys/ntfs/ntfs_mft.h"
#include "filesys/parse_file_sys.h"

namespace vorsa {
namespace {

PartInfo ImagePartition(const std::string& path) {
  PartInfo part;
  part.fsKind = FsKind::Ntfs;
  part.openPath = path;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  part.sectorCount = static_cast<uint64_t>(in.tellg()) / kSectorSize;
  in.seekg(0);
  in.read(reinterpret_cast<char*>(part.bootSector.data()), kSectorSize);
  return part;
}

void BM_ParseNtfsVolume(benchmark::State& state) {
  const char* image = std::getenv("VORSA_NTFS_IMAGE");
  if (!image) {
    state.SkipWithError("set VORSA_NTFS_IMAGE to an NTFS volume image");
    return;
  }
  const PartInfo described = ImagePartition(image);
  const auto device = OpenPartition(described);
  const Parsed<NtfsVolume> volume = device ? OpenNtfsVolume(described, *device) : Damage{};
  if (!volume) {
    state.SkipWithError("not a readable NTFS volume");
    return;
  }
  uint64_t nodes = 0;
  for (auto _ : state) {
    PartInfo part = ImagePartition(image);
    if (!ParseNtfsVolume(part, ParseJob{})) state.SkipWithError("the parse failed");
    nodes = part.table.nodeCount;
    benchmark::DoNotOptimize(part.table.Find(kRootNodeId));
  }
  state.counters["records"] = static_cast<double>(volume->recordCount);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(volume->recordCount),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseNtfsVolume)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorsa
