// Putting transport-stream runs back together into the files they were
// pieces of.
//
// A run continues another when, for every stream both carry, its first
// counter follows the other's last one, and when the two ends meet at a
// sector boundary: the packet cut by a fragment's end is finished at the
// start of the next piece, so the first packet of the next run lies that
// many bytes into its sector. Runs are looked up by the counters they start
// with, so chaining costs what the candidates do, not every pair of runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "foundation/sector_range.h"
#include "video/video_hits.h"

namespace vorsa {

struct RebuiltStream {
  std::vector<size_t> runs;  // indices of the runs, in file order
  std::vector<Extent> extents;
  uint32_t dataOffset = 0;   // the first packet's offset in the first extent
  uint64_t size = 0;         // bytes from the first packet to the end of the last
  uint16_t packetSize = 188;
  uint64_t firstSector = 0;
  std::string damage;        // why the file is not whole; empty when it is

  bool damaged() const { return !damage.empty(); }
};

// A stream without its start is kept only above this size (1 MiB): shorter
// pieces are as likely the leftovers of files still listed elsewhere.
constexpr uint64_t kMinHeadlessStream = 0x100000;

// Whether run `next` continues run `prev` on the device; when it does,
// `*breakByte` is where `prev`'s piece ends on the device.
bool RunContinues(const MtsRun& prev, const MtsRun& next, uint64_t* breakByte);

// Chains the runs into files: the runs that start a stream first, then the
// rest, each chain taking the best continuation it can. Runs outside
// `device` are not used.
std::vector<RebuiltStream> ChainTransportStreams(const std::vector<MtsRun>& runs, const SectorRange& device);

}  // namespace vorsa
