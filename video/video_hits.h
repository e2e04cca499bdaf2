// The hits the video reassembly leaves in a scan's hit store, and the
// records they carry.
//
// During the scan every chunk is searched for the traces of MP4/QuickTime
// files (ftyp, moov and mdat atoms, and the places where video samples may
// start) and for runs of MPEG transport-stream packets. After the scan the
// hits are all that is needed to rebuild the videos, so a saved scan can be
// reassembled again; the records are plain values for that reason.
//
// Saved layouts (little-endian), as a saved scan writes them:
//   MoovInfo      56 bytes: u64 moovPosition at 0, u32 moovSize at 8,
//                 u32 creationTime at 12, u32 durationSeconds at 48, a
//                 u32 list slot at 52 (no meaning on disk); bytes 16..47
//                 unused. The sample offsets follow as a sample list.
//   MdatInfo      16 bytes: u64 mdatPosition, u64 mdatSize.
//   sample list   u32 count N, N u32 values, then the low bytes of the
//                 first five values (N × 4 + 9 bytes).
//   MtsRun        68 bytes: u32 runState, u64 runStartSector, u32
//                 firstPacketOffset, u64 runBytes, 4 × i32 firstCounters,
//                 u64 runEndSector, u32 lastBlockBytes, 4 × i32
//                 lastCounters; the counters are those of the identifiers
//                 0x0000, 0x1011, 0x1100 and 0x1200 in that order.
// A saved moov keeps its position and size: the sample sizes and offsets
// wider than 32 bits that the reassembly also uses are read again from the
// device, which the saved record points to.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/file_node.h"

namespace vorsa {

// Hit kinds (TypeIds 200..209); a hit stores its kind in one byte.
enum VideoHitKind : uint8_t {
  kVideoFtyp = 200,         // an ftyp atom at a sector start; the hit's size is the atom's
  kVideoMoov = 201,         // a moov atom; status 4 valid, 5 not a movie
  kVideoMdat = 202,         // an mdat atom header
  kVideoSampleChains = 203, // chains of large length-prefixed units in the chunk
  kVideoSample20 = 204,     // 4-aligned big-endian lengths 0x20, 0x24 or 0x28
  kVideoSample02 = 205,     // a NAL unit of length 2 (an access-unit delimiter)
  kVideoSample01 = 206,     // a start code 00 00 01
  kVideoMtsHead = 207,      // a transport-stream run that starts its stream
  kVideoMtsPart = 208,      // a transport-stream run that starts inside a stream
  kVideoSampleNal = 209,    // a length-prefixed H.264 or H.265 NAL unit that can open a sample
};

constexpr bool IsVideoHitKind(uint8_t kind) { return kind >= kVideoFtyp && kind <= kVideoSampleNal; }
// The kinds whose hits list sample starts of one chunk.
constexpr bool IsSampleStartKind(uint8_t kind) {
  return (kind >= kVideoSampleChains && kind <= kVideoSample01) || kind == kVideoSampleNal;
}

// A short name for listings of the hit store ("VIDEO_MOOV", ...).
const char* VideoHitKindName(uint8_t kind);

struct MoovInfo {
  uint64_t moovPosition = 0;   // device byte of the atom's first byte
  uint32_t moovSize = 0;
  PackedTime creationTime = 0;  // 0 unknown
  uint32_t durationSeconds = 0;
  // The first video track: each sample's file offset and size, its sample
  // format and the width of its NAL length fields (0 for formats without).
  std::vector<uint64_t> sampleOffsets;
  std::vector<uint32_t> sampleSizes;
  uint32_t codec = 0;
  uint8_t nalLengthSize = 0;
  // The file offsets of the first sound track's samples.
  std::vector<uint64_t> soundOffsets;

  uint64_t LastSampleOffset() const { return sampleOffsets.empty() ? 0 : sampleOffsets.back(); }
};

struct MdatInfo {
  uint64_t mdatPosition = 0;  // device byte of the atom's first byte
  uint64_t mdatSize = 0;      // the 64-bit size when the 32-bit field is 1
};

// The places in one chunk where a sample may start, as byte offsets from
// the chunk's first byte, ascending.
struct SampleStarts {
  std::vector<uint32_t> offsets;
};

// One stream of a transport-stream run: its packet identifier and the
// continuity counters of its first and last packet in the run.
struct MtsStream {
  uint16_t pid = 0;
  uint8_t firstCounter = 0;
  uint8_t lastCounter = 0;
  uint32_t packets = 0;
};

// A run of consistent transport-stream packets lying in one piece on the
// device: every packet has its sync byte and each stream's continuity
// counter goes up by one from packet to packet.
struct MtsRun {
  static constexpr size_t kMaxStreams = 8;
  // The identifiers whose counters the saved record keeps.
  static constexpr std::array<uint16_t, 4> kSavedPids = {0x0000, 0x1011, 0x1100, 0x1200};

  uint32_t runState = 0;           // 1 the run starts its stream, 2 it starts inside one
  uint64_t runStartSector = 0;     // the sector of the run's first packet
  uint32_t firstPacketOffset = 0;  // of the first packet in that sector
  uint64_t runBytes = 0;           // from the sector's start to the end of the last good packet
  uint64_t runEndSector = 0;       // the first sector after the run
  uint32_t lastBlockBytes = 0;     // bytes of the run's last 384 KiB block (2048 packets of 192 bytes)
  uint16_t packetSize = 188;       // 188, or 192 with a 4-byte arrival stamp before each packet
  // The streams met, in the order met; identifiers beyond kMaxStreams are
  // not followed.
  std::vector<MtsStream> streams;

  bool StartsStream() const { return runState == 1; }
  uint64_t FirstByte() const { return runStartSector * 512 + firstPacketOffset; }
  uint64_t EndByte() const { return runStartSector * 512 + runBytes; }
  const MtsStream* Stream(uint16_t pid) const;
  // The first or last counter of a saved identifier, -1 when it was not met.
  int32_t SavedCounter(size_t slot, bool last) const;
};

}  // namespace vorsa
