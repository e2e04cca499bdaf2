#include "video/mts_chain.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "foundation/texts.h"

namespace vorsa {
namespace {

constexpr uint64_t kSector = 512;
// AVCHD writes its streams in aligned units of 32 packets of 192 bytes: a
// stream of such packets that does not end on one has lost its end.
constexpr uint64_t kAlignedUnit = 6144;

using RunKey = std::tuple<uint16_t, uint16_t, uint8_t>;  // packet size, identifier, first counter

// How far `next` lies from where `prev` ends on the device: pieces of one
// file usually follow each other, so the nearest one after is the likeliest.
uint64_t Distance(const MtsRun& prev, const MtsRun& next) {
  const uint64_t end = prev.EndByte();
  const uint64_t start = next.runStartSector * kSector;
  return start >= end ? start - end : (UINT64_MAX / 2) + (end - start);
}

class Chainer {
 public:
  Chainer(const std::vector<MtsRun>& runs, const SectorRange& device) : runs_(runs), taken_(runs.size(), false) {
    for (size_t i = 0; i < runs.size(); ++i) {
      const MtsRun& run = runs[i];
      usable_.push_back(device.Contains(run.runStartSector) && run.EndByte() <= device.end() * kSector);
      if (!usable_.back() || run.StartsStream()) continue;
      for (const MtsStream& stream : run.streams) byFirst_[{run.packetSize, stream.pid, stream.firstCounter}].push_back(i);
    }
  }

  std::vector<std::vector<size_t>> Chains() {
    std::vector<std::vector<size_t>> chains;
    // Files with their start first, in device order.
    for (size_t i = 0; i < runs_.size(); ++i)
      if (usable_[i] && runs_[i].StartsStream() && !taken_[i]) chains.push_back(Follow(i));
    // The rest: each run's best continuation, then the chains from the runs
    // nothing continues.
    std::vector<std::optional<size_t>> next(runs_.size());
    std::vector<bool> continued(runs_.size(), false);
    for (size_t i = 0; i < runs_.size(); ++i) {
      if (!usable_[i] || taken_[i]) continue;
      next[i] = Best(i, continued);
      if (next[i]) continued[*next[i]] = true;
    }
    auto chainFrom = [&](size_t start) {
      std::vector<size_t> chain;
      for (std::optional<size_t> at = start; at && !taken_[*at]; at = next[*at]) {
        taken_[*at] = true;
        chain.push_back(*at);
      }
      chains.push_back(std::move(chain));
    };
    for (size_t i = 0; i < runs_.size(); ++i)
      if (usable_[i] && !taken_[i] && !continued[i]) chainFrom(i);
    // What is left lies in loops of continuations: cut them anywhere.
    for (size_t i = 0; i < runs_.size(); ++i)
      if (usable_[i] && !taken_[i]) chainFrom(i);
    return chains;
  }

 private:
  // The chain from a run that starts its stream, each run taking its best
  // continuation among the runs not yet taken.
  std::vector<size_t> Follow(size_t start) {
    std::vector<size_t> chain{start};
    taken_[start] = true;
    while (const std::optional<size_t> next = Best(chain.back(), taken_)) {
      taken_[*next] = true;
      chain.push_back(*next);
    }
    return chain;
  }

  std::optional<size_t> Best(size_t from, const std::vector<bool>& excluded) const {
    const MtsRun& prev = runs_[from];
    std::optional<size_t> best;
    uint64_t bestDistance = UINT64_MAX;
    // Every continuation carries some stream of `prev` with the counter one
    // (or, past a packet cut by the fragment's end, two) beyond its last.
    for (const MtsStream& stream : prev.streams) {
      for (const int step : {1, 2}) {
        const auto counter = static_cast<uint8_t>((stream.lastCounter + step) & 0x0F);
        const auto found = byFirst_.find({prev.packetSize, stream.pid, counter});
        if (found == byFirst_.end()) continue;
        for (const size_t candidate : found->second) {
          if (candidate == from || excluded[candidate] || taken_[candidate]) continue;
          uint64_t breakByte = 0;
          if (!RunContinues(prev, runs_[candidate], &breakByte)) continue;
          const uint64_t distance = Distance(prev, runs_[candidate]);
          if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
          }
        }
      }
    }
    return best;
  }

  const std::vector<MtsRun>& runs_;
  std::vector<bool> usable_;
  std::vector<bool> taken_;
  std::map<RunKey, std::vector<size_t>> byFirst_;
};

std::optional<RebuiltStream> BuildStream(const std::vector<MtsRun>& runs, std::vector<size_t> chain) {
  RebuiltStream stream;
  const MtsRun& first = runs[chain.front()];
  stream.packetSize = first.packetSize;
  stream.dataOffset = first.firstPacketOffset;
  stream.firstSector = first.runStartSector;
  uint64_t total = 0;
  for (size_t k = 0; k < chain.size(); ++k) {
    const MtsRun& run = runs[chain[k]];
    const uint64_t start = run.runStartSector * kSector;
    uint64_t end = run.EndByte();
    if (k + 1 < chain.size() && !RunContinues(run, runs[chain[k + 1]], &end)) return std::nullopt;
    if (end <= start) {
      // A piece that ends before it starts: the chain stops before it.
      chain.resize(k);
      break;
    }
    total += end - start;
    const uint64_t endSector = (end + kSector - 1) / kSector;
    stream.extents.push_back({run.runStartSector, endSector - run.runStartSector});
  }
  if (stream.extents.empty() || total <= stream.dataOffset) return std::nullopt;
  stream.runs = std::move(chain);
  stream.size = total - stream.dataOffset;
  std::vector<Extent> sorted = stream.extents;
  std::sort(sorted.begin(), sorted.end(), [](const Extent& a, const Extent& b) { return a.startSector < b.startSector; });
  for (size_t k = 1; k < sorted.size(); ++k)
    if (sorted[k - 1].startSector + sorted[k - 1].sectorCount > sorted[k].startSector) return std::nullopt;
  if (!first.StartsStream())
    stream.damage = GetText("VideoDamagedStart");
  else if (stream.packetSize == 192 && stream.size % kAlignedUnit != 0)
    stream.damage = GetText("VideoDamagedEnd");
  else
    return stream;
  if (stream.damage.empty()) stream.damage = "damaged";
  return stream;
}

}  // namespace

bool RunContinues(const MtsRun& prev, const MtsRun& next, uint64_t* breakByte) {
  if (prev.packetSize != next.packetSize || next.StartsStream()) return false;
  const uint64_t end = prev.EndByte();
  const uint64_t offset = next.firstPacketOffset;
  // The packet after prev's last one was cut by the piece's end: either
  // its header was still in prev's piece, and prev counted it, so that its
  // rest fills the `offset` bytes before next's first packet; or the cut
  // fell inside its header, and neither run counted it.
  bool counted = false;
  if (end >= offset && (end - offset) % kSector == 0) {
    counted = true;
    *breakByte = end - offset;
  } else if ((end + prev.packetSize - offset) % kSector == 0) {
    *breakByte = end + prev.packetSize - offset;
  } else {
    return false;
  }
  if (*breakByte <= prev.FirstByte()) return false;
  size_t shared = 0;
  bool skipped = false;
  for (const MtsStream& stream : prev.streams) {
    const MtsStream* other = next.Stream(stream.pid);
    if (!other) continue;
    ++shared;
    const uint8_t step = (other->firstCounter - stream.lastCounter) & 0x0F;
    if (step == 1) continue;
    // The uncounted packet moved one stream's counter on once more.
    if (step == 2 && !counted && !skipped) {
      skipped = true;
      continue;
    }
    return false;
  }
  const size_t needed = std::min<size_t>({prev.streams.size(), next.streams.size(), 2});
  return shared >= std::max<size_t>(needed, 1);
}

std::vector<RebuiltStream> ChainTransportStreams(const std::vector<MtsRun>& runs, const SectorRange& device) {
  std::vector<RebuiltStream> streams;
  for (std::vector<size_t>& chain : Chainer(runs, device).Chains()) {
    if (chain.empty()) continue;
    std::optional<RebuiltStream> stream = BuildStream(runs, std::move(chain));
    if (!stream) continue;
    if (!runs[stream->runs.front()].StartsStream() && stream->size <= kMinHeadlessStream) continue;
    streams.push_back(std::move(*stream));
  }
  return streams;
}

}  // namespace vorsa
