#include "video/sample_chains.h"

#include <algorithm>
#include <utility>

namespace vorsa {
namespace {

constexpr uint32_t kLengthBytes = 4;
// A unit is taken when it and the two after it are valid.
constexpr size_t kUnitsAhead = 2;

bool IsUnitLength(uint32_t length) {
  return length > SampleChainFinder::kMinUnit && length < SampleChainFinder::kMaxUnit;
}

}  // namespace

bool SampleChainFinder::Follow(Walk& walk, const ByteView& bytes, uint64_t firstByte) const {
  const uint64_t end = firstByte + bytes.size();
  while (walk.next - walk.chunkFirstByte <= kMaxReach) {
    if (walk.next < firstByte) return true;  // bytes this chunk does not have: the walk ends
    if (walk.next + kLengthBytes > end) return false;
    const uint32_t length = bytes.Be32(static_cast<size_t>(walk.next - firstByte));
    if (!IsUnitLength(length)) return true;
    walk.units.push_back(walk.next);
    walk.next += kLengthBytes + length;
  }
  return true;
}

void SampleChainFinder::Close(Walk& walk, std::vector<ChunkChains>& done) {
  if (walk.units.size() < kFewestUnits + kUnitsAhead) return;
  walk.units.resize(walk.units.size() - kUnitsAhead);
  if (done.empty() || done.back().chunkFirstByte != walk.chunkFirstByte) done.push_back({walk.chunkFirstByte, {}});
  std::vector<uint32_t>& starts = done.back().unitStarts;
  for (const uint64_t unit : walk.units) starts.push_back(static_cast<uint32_t>(unit - walk.chunkFirstByte));
  std::sort(starts.begin(), starts.end());
}

void SampleChainFinder::Chunk(ByteView bytes, uint64_t firstByte, const std::vector<uint32_t>& seeds,
                              std::vector<ChunkChains>& done) {
  if (firstByte != nextByte_) {
    End(done);
  } else {
    std::vector<Walk> going = std::move(waiting_);
    waiting_.clear();
    for (Walk& walk : going) {
      const bool finished = Follow(walk, bytes, firstByte);
      // Its units here are taken, ended or not: no seed starts a second
      // chain over them.
      covered_.insert(walk.units.begin(), walk.units.end());
      if (finished) Close(walk, done);
      else waiting_.push_back(std::move(walk));
    }
  }
  covered_.erase(covered_.begin(), covered_.lower_bound(firstByte));
  Walk walk;  // its units' room is kept from one seed to the next
  for (const uint32_t seed : seeds) {
    const uint64_t start = firstByte + seed;
    if (covered_.contains(start)) continue;
    walk.chunkFirstByte = firstByte;
    walk.next = start;
    walk.units.clear();
    const bool finished = Follow(walk, bytes, firstByte);
    // A walk from a later one of the units met would meet the same units
    // and no more: so a walk too short for a chain leaves nothing (almost
    // every seed), and the units of any other are taken.
    if (finished && walk.units.size() < kFewestUnits + kUnitsAhead) continue;
    covered_.insert(walk.units.begin(), walk.units.end());
    if (finished) Close(walk, done);
    else waiting_.push_back(std::exchange(walk, Walk{}));
  }
  nextByte_ = firstByte + bytes.size();
}

void SampleChainFinder::End(std::vector<ChunkChains>& done) {
  for (Walk& walk : waiting_) Close(walk, done);
  waiting_.clear();
  covered_.clear();
  nextByte_ = UINT64_MAX;
}

}  // namespace vorsa
