// Video containers: FLV tags, Matroska's EBML header, MPEG program stream
// packets, RealMedia chunks, ASF objects, QuickTime/MP4 atoms and MPEG
// transport stream packets.
#include <algorithm>
#include <array>
#include <bit>
#include <string_view>

#include "carve/carve_rules.h"
#include "carve/qt_atoms.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;

// ---- FLV: a 9-byte header, then tags, each followed by its own length.

constexpr uint8_t kFlvAudio = 8;
constexpr uint8_t kFlvVideo = 9;
constexpr uint8_t kFlvScript = 18;
constexpr uint32_t kFlvTagHeader = 11;

// ---- Matroska: EBML variable-length integers.

struct Vint {
  uint32_t length = 0;  // 0: not a valid number
  uint64_t value = 0;
  bool unknown = false;  // every value bit set: "size unknown"
};

// The number at `at`; the marker bit is kept for element IDs and removed for
// sizes. All eight lengths are valid.
Vint ReadVint(const ByteView& bytes, size_t at, bool keepMarker) {
  Vint vint;
  const uint8_t first = bytes.U8(at);
  if (first == 0 || !bytes.Has(at, 1)) return vint;
  const auto length = static_cast<uint32_t>(std::countl_zero(first) + 1);
  if (!bytes.Has(at, length)) return vint;
  const uint8_t valueBits = static_cast<uint8_t>(0xFF >> length);
  uint64_t value = keepMarker ? first : first & valueBits;
  bool allOnes = (first & valueBits) == valueBits;
  for (uint32_t i = 1; i < length; ++i) {
    value = value << 8 | bytes.U8(at + i);
    allOnes = allOnes && bytes.U8(at + i) == 0xFF;
  }
  vint.length = length;
  vint.value = value;
  vint.unknown = !keepMarker && allOnes;
  return vint;
}

constexpr uint32_t kEbmlMagic = 0x1A45DFA3;
constexpr uint64_t kSegmentId = 0x18538067;
constexpr uint32_t kMkvRead = 2048;

// ---- MPEG program stream.

constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kProgramEnd = 0xB9;
constexpr uint8_t kSystemHeader = 0xBB;

bool IsStartCode(const ByteView& bytes) { return bytes.Be24(0) == 1; }

// The length of the pack header at the start of `bytes`: 14 bytes and its
// stuffing in MPEG-2, 12 in MPEG-1; 0 for neither.
uint64_t PackHeaderLength(const ByteView& bytes) {
  const uint8_t marker = bytes.U8(4);
  if ((marker & 0xC0) == 0x40) return 14 + (bytes.U8(13) & 7);
  if ((marker & 0xF0) == 0x20) return 12;
  return 0;
}

// ---- RealMedia.

constexpr uint32_t kRealChunks[] = {FourCc(".RMF"), FourCc("PROP"), FourCc("CONT"),
                                    FourCc("MDPR"), FourCc("DATA"), FourCc("INDX")};
constexpr uint32_t kRealChunkHeader = 10;

// ---- ASF: objects named by GUIDs, kept in the file's byte order.

using Guid = std::array<uint8_t, 16>;

constexpr uint8_t HexDigit(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
constexpr uint8_t HexByte(std::string_view text, size_t at) {
  return static_cast<uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1]));
}

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" as the file stores it: the first
// three groups little-endian, the last two as written.
constexpr Guid GuidBytes(std::string_view text) {
  constexpr size_t kOrder[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  Guid guid{};
  for (size_t i = 0; i < 16; ++i) guid[i] = HexByte(text, kOrder[i]);
  return guid;
}

// The ASF top-level, header-extension and index objects.
constexpr Guid kAsfObjects[] = {
    GuidBytes("75B22630-668E-11CF-A6D9-00AA0062CE6C"), GuidBytes("75B22636-668E-11CF-A6D9-00AA0062CE6C"),
    GuidBytes("B7DC0791-A9B7-11CF-8EE6-00C00C205365"), GuidBytes("8CABDCA1-A947-11CF-8EE4-00C00C205365"),
    GuidBytes("20FB5700-5B55-11CF-A8FD-00805F5C442B"), GuidBytes("75B22633-668E-11CF-A6D9-00AA0062CE6C"),
    GuidBytes("86D15240-311D-11D0-A3A4-00A0C90348F6"), GuidBytes("86D15241-311D-11D0-A3A4-00A0C90348F6"),
    GuidBytes("33000890-E5B1-11CF-89F4-00A0C90349CB"), GuidBytes("D6E229D3-35DA-11D1-9034-00A0C90349BE"),
    GuidBytes("5FBF03B5-A92E-11CF-8EE3-00C00C205365"), GuidBytes("ABD3D211-A9BA-11CF-8EE6-00C00C205365"),
    GuidBytes("1806D474-CADF-4509-A4BA-9AABCB96AAE8"), GuidBytes("7BF875CE-468D-11D1-8D82-006097C9A2B2"),
    GuidBytes("D2D0A440-E307-11D2-97F0-00A0C95EA850"), GuidBytes("D6E229DC-35DA-11D1-9034-00A0C90349BE"),
    GuidBytes("7C4346A9-EFE0-4BFC-B229-393EDE415C85"), GuidBytes("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA"),
    GuidBytes("14E6A5CB-C672-4332-8399-A96952065B5A"), GuidBytes("26F18B5D-4584-47EC-9F5F-0E651F0452C9"),
    GuidBytes("D9AADE20-7C17-4F9C-BC28-8555DD98E2A2"), GuidBytes("D6E229DF-35DA-11D1-9034-00A0C90349BE"),
    GuidBytes("A08649CF-4775-4670-8A16-6E35357566CD"), GuidBytes("D4FED15B-88D3-454F-81F0-ED5C45999E24"),
    GuidBytes("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E"), GuidBytes("298AE614-2622-4C17-B935-DAE07EE9289C"),
    GuidBytes("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E"), GuidBytes("1EFB1A30-0B62-11D0-A39B-00A0C90348F6"),
    GuidBytes("F487CD01-A951-11CF-8EE6-00C00C205365"), GuidBytes("9A04F079-9840-4286-AB92-E65BE0885F95"),
};
static_assert(GuidBytes("75B22630-668E-11CF-A6D9-00AA0062CE6C")[0] == 0x30, "the header object starts 30 26 B2 75");
constexpr uint32_t kAsfObjectHeader = 24;

bool IsAsfObject(const ByteView& bytes) {
  return std::any_of(std::begin(kAsfObjects), std::end(kAsfObjects),
                     [&](const Guid& guid) { return bytes.Matches(0, std::span<const uint8_t>(guid)); });
}

// ---- QuickTime and MP4 atoms.

// clang-format off
constexpr uint32_t kAtomTypes[] = {
    FourCc("ftyp"), FourCc("moov"), FourCc("mvhd"), FourCc("trak"), FourCc("tkhd"), FourCc("edts"), FourCc("mdia"),
    FourCc("mdhd"), FourCc("hdlr"), FourCc("minf"), FourCc("vmhd"), FourCc("smhd"), FourCc("dinf"), FourCc("dref"),
    FourCc("stbl"), FourCc("stsd"), FourCc("stts"), FourCc("ctts"), FourCc("stsc"), FourCc("stsz"), FourCc("stco"),
    FourCc("stss"), FourCc("stsz"), FourCc("esds"), FourCc("mp4a"), FourCc("mp4v"), FourCc("avc1"), FourCc("avcC"),
    FourCc("wave"), FourCc("frma"), FourCc("cmov"), FourCc("free"), FourCc("wide"), FourCc("mdat"), FourCc("dcom"),
    FourCc("cmvd"), FourCc("udta"), FourCc("meta"), FourCc("skip"), FourCc("gmhd"), FourCc("tref"), FourCc("gmin"),
    FourCc("tmcd"), FourCc("CNTH"), FourCc("uuid"),
};
// clang-format on
constexpr uint32_t kMoov = FourCc("moov");
constexpr uint32_t kMdat = FourCc("mdat");

bool IsAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ---- MPEG transport streams.

constexpr uint8_t kSyncByte = 0x47;
constexpr uint16_t kNullPid = 0x1FFF;
// The PIDs of a stream are learned from its first packets; a later packet of
// a PID never seen is not the stream's. A 64-bit set of PIDs modulo 64.
constexpr uint32_t kLearnedPackets = 64;
// Arrival time stamps (27 MHz, 30 bits) of consecutive packets lie within
// about five seconds of each other.
constexpr uint32_t kArrivalMask = 0x3FFFFFFF;
constexpr uint32_t kArrivalStep = 1u << 27;
constexpr uint32_t kPacketsPerRead = 4096;

}  // namespace

bool IsQtAtomType(uint32_t type) {
  if (std::find(std::begin(kAtomTypes), std::end(kAtomTypes), type) != std::end(kAtomTypes)) return true;
  for (int shift = 0; shift < 32; shift += 8)
    if (!IsAlnum(static_cast<uint8_t>(type >> shift))) return false;
  return true;
}

CarveResult CarveFlv(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  if (hit.phase == 0) {
    ByteView bytes;
    if (!walk.Read(9, &bytes)) return walk.Missing();
    const uint32_t headerSize = bytes.Be32(5);
    if (!bytes.Matches(0, "FLV"sv) || headerSize < 9) return CarveResult::kNotValid;
    walk.Step(headerSize);
    hit.phase = 1;
  }
  while (true) {
    ByteView bytes;
    if (!walk.Read(4 + kFlvTagHeader, &bytes)) {
      if (!walk.PastDevice()) return walk.Missing();
      return hit.stepCount < 2 ? CarveResult::kNotValid : walk.Found(hit.readOffset + 4);
    }
    // A tag whose length does not follow it is dropped.
    if (hit.stepCount > 1 && bytes.Be32(0) != hit.stepValue) return walk.Found(hit.readOffset - hit.stepValue);
    const uint8_t type = bytes.U8(4);
    if (type != kFlvAudio && type != kFlvVideo && type != kFlvScript)
      return hit.stepCount < 2 ? CarveResult::kNotValid : walk.Found(hit.readOffset + 4);
    const uint32_t dataSize = bytes.Be24(5);
    hit.stepValue = dataSize + kFlvTagHeader;
    walk.Step(uint64_t{dataSize} + 4 + kFlvTagHeader);
    ++hit.stepCount;
  }
}

CarveResult CarveMkv(CarveWalk& walk) {
  walk.hit.readOffset = 0;
  ByteView bytes;
  if (!walk.Read(kMkvRead, &bytes)) return walk.Missing();
  if (bytes.Be32(0) != kEbmlMagic) return CarveResult::kNotValid;
  const Vint header = ReadVint(bytes, 4, false);
  if (header.length == 0 || header.unknown || header.value > kMkvRead) return CarveResult::kNotValid;
  const uint64_t segment = 4 + header.length + header.value;
  if (segment > kMkvRead - 32) return CarveResult::kNotValid;
  const Vint id = ReadVint(bytes, static_cast<size_t>(segment), true);
  if (id.length != 4 || id.value != kSegmentId) return CarveResult::kNotValid;
  const Vint size = ReadVint(bytes, static_cast<size_t>(segment + 4), false);
  if (size.length == 0) return CarveResult::kNotValid;
  // A live recording that never went back to write its size: the next hit
  // tells where it ends.
  if (size.unknown) return CarveResult::kNoRule;
  return walk.Found(segment + 4 + size.length + size.value);
}

// Packs, system headers and PES packets in a row. The end code closes the
// stream; without one it ends after the last whole packet.
CarveResult CarveMpegProgram(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  const auto finish = [&](uint64_t end) {
    return hit.stepCount > kTrustedSteps ? walk.Found(end) : CarveResult::kNotValid;
  };
  while (true) {
    ByteView bytes;
    if (!walk.Read(16, &bytes)) return walk.PastDevice() ? finish(hit.readOffset) : walk.Missing();
    if (!IsStartCode(bytes)) return finish(hit.readOffset);
    const uint8_t code = bytes.U8(3);
    uint64_t length = 0;
    if (code == kPackStart) length = PackHeaderLength(bytes);
    else if (code >= kSystemHeader) length = 6 + uint64_t{bytes.Be16(4)};
    else if (code == kProgramEnd) return finish(hit.readOffset + 4);
    if (length == 0 || (hit.stepCount == 0 && code != kPackStart)) return finish(hit.readOffset);
    walk.Step(length);
    ++hit.stepCount;
  }
}

// A valid file has its DATA chunk; an index may follow it. stepCount is 1
// from the DATA chunk on and counts the chunks after it.
CarveResult CarveRealMedia(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  while (true) {
    ByteView bytes;
    if (!walk.Read(8, &bytes) && !walk.PastDevice()) return walk.Missing();
    const uint32_t code = bytes.Be32(0);
    const uint32_t size = bytes.Be32(4);
    const bool known = std::find(std::begin(kRealChunks), std::end(kRealChunks), code) != std::end(kRealChunks);
    if (walk.PastDevice() || !known || size < kRealChunkHeader)
      return hit.stepCount > 0 ? walk.Found(hit.readOffset) : CarveResult::kNotValid;
    if (hit.stepCount != 0) ++hit.stepCount;
    if (code == FourCc("DATA")) hit.stepCount = 1;
    walk.Step(size);
  }
}

CarveResult CarveAsf(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  while (true) {
    ByteView bytes;
    if (!walk.Read(kAsfObjectHeader, &bytes) && !walk.PastDevice()) return walk.Missing();
    const uint64_t size = bytes.U64(16);
    if (walk.PastDevice() || !IsAsfObject(bytes) || size < kAsfObjectHeader || !walk.Step(size))
      return hit.stepCount > 1 ? walk.Found(hit.readOffset) : CarveResult::kNotValid;
    ++hit.stepCount;
  }
}

// The top-level atoms in a row, at most one "moov" and one "mdat". An atom
// size of 1 puts a 64-bit size after the type.
CarveResult CarveQuickTime(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  while (true) {
    ByteView bytes;
    if (!walk.Read(16, &bytes)) {
      if (!walk.PastDevice()) return walk.Missing();
      // The last atom may be shorter than 16 bytes and end the device.
      if (!walk.Read(8, &bytes) || bytes.Be32(0) == 1) break;
    }
    const uint32_t size32 = bytes.Be32(0);
    const uint32_t type = bytes.Be32(4);
    const uint64_t header = size32 == 1 ? 16 : 8;
    const uint64_t size = size32 == 1 ? bytes.Be64(8) : size32;
    if (size32 == 0 || size < header || !IsQtAtomType(type)) break;
    if ((type == kMoov && hit.moovCount > 0) || (type == kMdat && hit.mdatCount > 0)) break;
    if (!walk.Step(size)) break;
    if (type == kMoov) hit.moovCount = 1;
    if (type == kMdat) hit.mdatCount = 1;
  }
  if (hit.moovCount == 0 || hit.mdatCount == 0) return CarveResult::kNotValid;
  // A media-data fragment found on its own is a QuickTime file; the
  // signature's brand (mp4, 3gp, m4a, m4v) stays.
  if (hit.typeId == 202) hit.typeId = 67;
  return walk.Found(hit.readOffset);
}

// Packets of 188 bytes (143) or of 192 with a 4-byte arrival time stamp
// before the sync byte (88), up to the last packet that is the stream's.
CarveResult CarveTransportStream(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  const bool stamped = hit.typeId == 88;
  const uint32_t packet = stamped ? 192 : 188;
  const uint32_t syncAt = stamped ? 4 : 0;
  const auto finish = [&] { return hit.stepCount > kTrustedSteps ? walk.Found(hit.readOffset) : CarveResult::kNoRule; };
  while (true) {
    ByteView bytes;
    if (!walk.ReadUpTo(packet, packet * kPacketsPerRead, &bytes)) return walk.PastDevice() ? finish() : walk.Missing();
    for (size_t at = 0; at + packet <= bytes.size(); at += packet) {
      const ByteView one = bytes.Sub(at, packet);
      const uint16_t header = one.Be16(syncAt + 1);
      const auto pid = static_cast<uint16_t>(header & kNullPid);
      const bool errorFlag = (header & 0x8000) != 0;
      if (one.U8(syncAt) != kSyncByte || errorFlag) return finish();
      if (stamped) {
        const uint32_t arrival = one.Be32(0) & kArrivalMask;
        if (hit.stepCount > 0 && ((arrival - hit.stepValue) & kArrivalMask) >= kArrivalStep) return finish();
        hit.stepValue = arrival;
      } else if (pid != kNullPid) {
        const uint64_t bit = uint64_t{1} << (pid & 63);
        if (hit.stepCount < kLearnedPackets) hit.mark |= bit;
        else if ((hit.mark & bit) == 0) return finish();
      }
      ++hit.stepCount;
      walk.Step(packet);
    }
  }
}

}  // namespace vorsa
