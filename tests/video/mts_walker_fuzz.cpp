// Any bytes as a device the transport-stream walker reads in chunks of
// several sizes: the walk ends, reads nothing outside the chunks, finds the
// same runs whatever the chunk size, and every run lies inside the device;
// the chains built from the runs have extents inside the device that do
// not overlap.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video/mts_chain.h"
#include "video/mts_walker.h"

namespace {

using namespace vorsa;

std::vector<MtsRun> Walk(const std::vector<uint8_t>& device, size_t chunk) {
  MtsWalker walker;
  std::vector<MtsRun> runs;
  for (size_t at = 0; at < device.size(); at += chunk)
    walker.Walk(ByteView(device.data() + at, std::min(chunk, device.size() - at)), at, runs);
  walker.End(runs);
  return runs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A device of whole sectors.
  std::vector<uint8_t> device(data, data + size);
  device.resize((device.size() + 511) / 512 * 512);
  if (device.empty()) return 0;
  const std::vector<MtsRun> runs = Walk(device, device.size());
  const std::vector<MtsRun> chunked = Walk(device, 4096);
  if (runs.size() != chunked.size()) std::abort();
  for (size_t i = 0; i < runs.size(); ++i) {
    const MtsRun& run = runs[i];
    if (run.FirstByte() != chunked[i].FirstByte() || run.EndByte() != chunked[i].EndByte()) std::abort();
    if (run.EndByte() > device.size() || run.EndByte() <= run.FirstByte()) std::abort();
  }
  const SectorRange range = SectorRange::Clamped(0, device.size() / 512);
  for (const RebuiltStream& stream : ChainTransportStreams(runs, range)) {
    std::vector<Extent> extents = stream.extents;
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.startSector < b.startSector; });
    for (size_t k = 0; k < extents.size(); ++k) {
      if (extents[k].sectorCount == 0 || extents[k].startSector + extents[k].sectorCount > range.end()) std::abort();
      if (k > 0 && extents[k - 1].startSector + extents[k - 1].sectorCount > extents[k].startSector) std::abort();
    }
  }
  return 0;
}
