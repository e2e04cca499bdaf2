#include "video/mts_walker.h"

#include <algorithm>
#include <cstring>

namespace vorsa {
namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr uint16_t kNullPid = 0x1FFF;
constexpr uint16_t kPatPid = 0x0000;
constexpr uint16_t kSdtPid = 0x0011;
constexpr uint64_t kSector = 512;
// The bytes of a packet header the walk reads: sync, identifier, counter,
// and the adaptation field's length and flags.
constexpr size_t kHeaderBytes = 6;
// How much of a chunk is joined to the bytes the last one left, so that a
// run or a search reaching across the chunks' seam sees both sides.
constexpr size_t kSeamBytes = 16384;
// A block of the counting of a run's last bytes (2048 packets of 192 bytes).
constexpr uint64_t kBlockBytes = 0x60000;

size_t StampBytes(uint16_t packetSize) { return packetSize - 188u; }


}  // namespace

MtsPacket ReadMtsPacket(const ByteView& bytes, size_t at) {
  MtsPacket packet;
  if (!bytes.Has(at, kHeaderBytes) || bytes.U8(at) != kSyncByte) return packet;
  const uint8_t flags = bytes.U8(at + 1);
  const uint8_t control = bytes.U8(at + 3);
  const uint8_t adaptation = (control >> 4) & 3;
  if ((flags & 0x80) != 0 || adaptation == 0) return packet;
  packet.valid = true;
  packet.pid = static_cast<uint16_t>((flags & 0x1F) << 8 | bytes.U8(at + 2));
  packet.unitStart = (flags & 0x40) != 0;
  packet.counter = control & 0x0F;
  packet.payload = (adaptation & 1) != 0;
  packet.discontinuity = (adaptation & 2) != 0 && bytes.U8(at + 4) > 0 && (bytes.U8(at + 5) & 0x80) != 0;
  return packet;
}

bool MtsCounters::Take(const MtsPacket& packet) {
  if (packet.pid == kNullPid) return true;
  for (MtsStream& stream : streams_) {
    if (stream.pid != packet.pid) continue;
    // Only a packet with a payload moves the counter on.
    const uint8_t expected = packet.payload ? (stream.lastCounter + 1) & 0x0F : stream.lastCounter;
    if (packet.counter != expected && !packet.discontinuity) return false;
    stream.lastCounter = packet.counter;
    ++stream.packets;
    return true;
  }
  if (streams_.size() < MtsRun::kMaxStreams) streams_.push_back({packet.pid, packet.counter, packet.counter, 1});
  return true;
}

bool IsMtsRun(const ByteView& bytes, size_t at, uint16_t packetSize, uint32_t count) {
  MtsCounters counters;
  bool stream = false;
  for (uint32_t k = 0; k < count; ++k) {
    const MtsPacket packet = ReadMtsPacket(bytes, at + StampBytes(packetSize) + size_t{k} * packetSize);
    if (!packet.valid || !counters.Take(packet)) return false;
    stream = stream || packet.pid != kNullPid;
  }
  return stream;
}

void MtsWalker::Close(uint64_t endByte, std::vector<MtsRun>& done) {
  inRun_ = false;
  minStart_ = endByte;
  if (packets_ < kRunStartPackets) return;
  MtsRun run = run_;
  run.runBytes = endByte - run.runStartSector * kSector;
  run.runEndSector = run.runStartSector + run.runBytes / kSector + (run.runBytes % kSector >= 320 ? 1 : 0);
  run.streams = counters_.streams();
  // A run starts its stream when every counter in it started at 0 and its
  // first packet opens a table at the very start of a sector.
  const bool countersFromZero = std::all_of(run.streams.begin(), run.streams.end(),
                                            [](const MtsStream& s) { return s.firstCounter == 0; });
  run.runState = run.runState == 1 && countersFromZero ? 1 : 2;
  done.push_back(std::move(run));
  ++runsFound_;
}

bool MtsWalker::TryStart(const ByteView& bytes, uint64_t firstByte, uint16_t packetSize, uint32_t offset) {
  const uint64_t start = position_ + offset;
  if (start < minStart_) return false;
  const size_t at = static_cast<size_t>(start - firstByte);
  const size_t sync = at + StampBytes(packetSize);
  // Three sync bytes a packet apart before anything else is read.
  if (bytes.U8(sync) != kSyncByte || bytes.U8(sync + packetSize) != kSyncByte ||
      bytes.U8(sync + 2 * size_t{packetSize}) != kSyncByte)
    return false;
  if (!IsMtsRun(bytes, at, packetSize, kRunStartPackets)) return false;
  const MtsPacket first = ReadMtsPacket(bytes, sync);
  run_ = MtsRun{};
  run_.packetSize = packetSize;
  run_.runStartSector = start / kSector;
  run_.firstPacketOffset = static_cast<uint32_t>(start % kSector);
  run_.runState =
      offset == 0 && first.unitStart && first.counter == 0 && (first.pid == kPatPid || first.pid == kSdtPid) ? 1 : 2;
  counters_.Clear();
  packets_ = 0;
  inRun_ = true;
  position_ = start;
  return true;
}

// The offsets in a sector where the first whole packet of a piece can lie
// (a piece starts at a multiple of 512 bytes into its file, whose packets
// lie at multiples of the packet size): 0, 64 and 128 for 192-byte packets,
// every fourth byte below 188 for 188-byte ones. The larger size is tried
// first.
void MtsWalker::Search(const ByteView& bytes, uint64_t firstByte) {
  for (uint32_t offset = 0; offset < 192; offset += 64)
    if (TryStart(bytes, firstByte, 192, offset)) return;
  // A 188-byte packet may start at any fourth byte of the sector: only
  // those holding a sync byte are tried, found a machine word at a time.
  const size_t at = static_cast<size_t>(position_ - firstByte);
  if (at >= bytes.size()) return;
  const size_t length = std::min<size_t>(188, bytes.size() - at);
  const auto* from = bytes.data() + at;
  for (const void* sync = std::memchr(from, kSyncByte, length); sync != nullptr;) {
    const auto offset = static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - from);
    if (offset % 4 == 0 && TryStart(bytes, firstByte, 188, offset)) return;
    sync = std::memchr(from + offset + 1, kSyncByte, length - offset - 1);
  }
}

uint64_t MtsWalker::Process(const ByteView& bytes, uint64_t firstByte, bool last, std::vector<MtsRun>& done) {
  const uint64_t end = firstByte + bytes.size();
  // What a search must see ahead of a sector to start a run there.
  const uint64_t lookahead = kSector + uint64_t{kRunStartPackets} * 192;
  position_ = std::max(position_, firstByte);
  while (true) {
    if (inRun_) {
      const uint16_t packetSize = run_.packetSize;
      const uint64_t header = position_ + StampBytes(packetSize);
      if (header + kHeaderBytes > end) {
        if (!last) return std::min(position_, end);
        Close(std::min(position_, end), done);
        return end;
      }
      const MtsPacket packet = ReadMtsPacket(bytes, static_cast<size_t>(header - firstByte));
      if (packet.valid && counters_.Take(packet)) {
        position_ += packetSize;
        ++packets_;
        run_.lastBlockBytes = static_cast<uint32_t>((position_ - run_.FirstByte()) % kBlockBytes);
        continue;
      }
      Close(position_, done);
      // The next piece may start in the sector this one ended in.
      position_ -= position_ % kSector;
      continue;
    }
    if (position_ >= end) return end;
    if (!last && position_ + lookahead > end) return position_;
    Search(bytes, firstByte);
    if (!inRun_) position_ += kSector;
  }
}

void MtsWalker::Walk(ByteView bytes, uint64_t firstByte, std::vector<MtsRun>& done) {
  if (firstByte == carryEnd_) {
    if (!carry_.empty()) {
      std::vector<uint8_t> joined = carry_;
      const size_t seam = std::min(bytes.size(), kSeamBytes);
      joined.insert(joined.end(), bytes.data(), bytes.data() + seam);
      Process(ByteView(joined.data(), joined.size()), carryFrom_, false, done);
    }
  } else {
    End(done);
    position_ = firstByte;
  }
  carry_.clear();
  const uint64_t resume = Process(bytes, firstByte, false, done);
  const uint64_t end = firstByte + bytes.size();
  if (resume < end) carry_.assign(bytes.data() + (resume - firstByte), bytes.data() + bytes.size());
  carryFrom_ = resume;
  carryEnd_ = end;
}

void MtsWalker::End(std::vector<MtsRun>& done) {
  if (!carry_.empty() || inRun_) Process(ByteView(carry_.data(), carry_.size()), carryFrom_, true, done);
  if (inRun_) Close(position_, done);
  carry_.clear();
  carryEnd_ = UINT64_MAX;
  inRun_ = false;
  minStart_ = 0;
}

}  // namespace vorsa
