// Finding the runs of MPEG transport-stream packets on a device: the pieces
// a camcorder's AVCHD file (192-byte packets, a 4-byte arrival stamp before
// each) or any transport stream (188-byte packets) was written in.
//
// A run starts where enough packets in a row have their sync byte and
// counters that go up by one per stream, and ends at the first packet that
// does not: the end of the file, or of the piece of it that lies here. A
// piece of a fragmented file starts at a sector boundary, so its first whole
// packet lies at one of the offsets a packet can have in a sector (0, 64 or
// 128 for 192-byte packets; a multiple of 4 for 188-byte ones); only those
// are tried, one sector after another.
//
// The walker sees the device as the scan reads it, chunk after chunk. A run
// or a search that reaches the end of a chunk goes on in the next one when
// that chunk follows on the device; otherwise it ends where the bytes end.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/byte_view.h"
#include "video/video_hits.h"

namespace vorsa {

// One packet's header as the counters see it.
struct MtsPacket {
  bool valid = false;  // sync byte, no transport error, a defined adaptation field control
  uint16_t pid = 0;
  uint8_t counter = 0;
  bool payload = false;        // the counter counts only packets with a payload
  bool discontinuity = false;  // the adaptation field says the counter may jump
  bool unitStart = false;
};

// Reads the transport packet (188 bytes, sync byte first) at `at`.
MtsPacket ReadMtsPacket(const ByteView& bytes, size_t at);

// The counters of the streams of one run while it is walked.
class MtsCounters {
 public:
  // Takes the packet when its counter continues its stream (a stream not
  // seen before takes any counter); false when it breaks the stream.
  bool Take(const MtsPacket& packet);
  const std::vector<MtsStream>& streams() const { return streams_; }
  void Clear() { streams_.clear(); }

 private:
  std::vector<MtsStream> streams_;
};

// Whether `count` packets of `packetSize` bytes from `at` all pass: the
// test that starts a run.
bool IsMtsRun(const ByteView& bytes, size_t at, uint16_t packetSize, uint32_t count);

class MtsWalker {
 public:
  // Packets in a row that start a run: a fragment of a single 4 KiB cluster
  // holds 21 packets of 192 bytes.
  static constexpr uint32_t kRunStartPackets = 16;

  // Walks the bytes at device byte `firstByte` (a sector boundary). Runs
  // that ended go to `done`.
  void Walk(ByteView bytes, uint64_t firstByte, std::vector<MtsRun>& done);
  // The device has no more bytes: a run still open ends where they ended.
  void End(std::vector<MtsRun>& done);
  // Runs found so far.
  uint64_t runsFound() const { return runsFound_; }

 private:
  // Walks [firstByte, firstByte + size) from the walker's position; stops
  // where it would need bytes past the end unless `last`. Returns the device
  // byte from which it still needs the bytes.
  uint64_t Process(const ByteView& bytes, uint64_t firstByte, bool last, std::vector<MtsRun>& done);
  void Close(uint64_t endByte, std::vector<MtsRun>& done);
  // Tries the sector at position_ for the start of a run.
  void Search(const ByteView& bytes, uint64_t firstByte);
  // Starts a run of `packetSize` packets at `offset` into that sector when
  // one starts there.
  bool TryStart(const ByteView& bytes, uint64_t firstByte, uint16_t packetSize, uint32_t offset);

  bool inRun_ = false;
  uint64_t position_ = 0;   // searching: the sector's first byte; in a run: the next packet's first byte
  uint64_t minStart_ = 0;   // no run starts before this byte (the end of the last one)
  MtsRun run_;
  MtsCounters counters_;
  uint64_t packets_ = 0;    // of the open run
  std::vector<uint8_t> carry_;  // bytes from carryFrom_ still needed
  uint64_t carryFrom_ = 0;
  uint64_t carryEnd_ = UINT64_MAX;  // where the last bytes walked ended
  uint64_t runsFound_ = 0;
};

}  // namespace vorsa
