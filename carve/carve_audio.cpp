// MP3: an ID3v2 tag, then MPEG audio frames (and APE or ID3v1 tags after
// them) in a row.
#include <string_view>

#include "carve/carve_rules.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;

constexpr uint32_t kId3Header = 10;
constexpr uint32_t kMaxId3Size = 0xA00000;
constexpr uint8_t kId3Footer = 0x10;  // flag of version 4: a copy of the header follows the tag
constexpr uint32_t kApeFooter = 32;
constexpr uint32_t kId3v1Size = 128;

// kbit/s by version row (MPEG-1, MPEG-2 and 2.5), layer (I, II, III) and
// bitrate index 1..14.
constexpr uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// Hz by version bits (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1) and rate index.
constexpr uint32_t kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// The length of the frame whose header starts `bytes`, or 0 when it is not
// a valid header.
uint32_t FrameLength(const ByteView& bytes) {
  const uint8_t b1 = bytes.U8(1);
  const uint8_t b2 = bytes.U8(2);
  if (bytes.U8(0) != 0xFF || (b1 & 0xE0) != 0xE0) return 0;
  const uint32_t version = (b1 >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const uint32_t layerBits = (b1 >> 1) & 3;  // 1 layer III, 2 layer II, 3 layer I
  const uint32_t bitrateIndex = b2 >> 4;
  const uint32_t rateIndex = (b2 >> 2) & 3;
  if (version == 1 || layerBits == 0 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) return 0;
  const uint32_t layer = 3 - layerBits;  // 0 layer I, 1 layer II, 2 layer III
  const uint32_t bitrate = kBitrates[version == 3 ? 0 : 1][layer][bitrateIndex] * 1000u;
  const uint32_t rate = kSampleRates[version][rateIndex];
  const uint32_t padding = (b2 >> 1) & 1;
  if (layer == 0) return (12 * bitrate / rate + padding) * 4;
  if (layer == 1 || version == 3) return 144 * bitrate / rate + padding;
  return 72 * bitrate / rate + padding;
}

}  // namespace

CarveResult CarveMp3(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  if (hit.phase == 0) {
    ByteView bytes;
    if (!walk.Read(kId3Header, &bytes)) return walk.Missing();
    const uint8_t version = bytes.U8(3);
    if (!bytes.Matches(0, "ID3"sv) || version < 2 || version > 4) return CarveResult::kNotValid;
    uint32_t size = 0;
    for (size_t i = 6; i < 10; ++i) size = size << 7 | (bytes.U8(i) & 0x7F);
    if (size > kMaxId3Size) return CarveResult::kNotValid;
    const bool footer = version == 4 && (bytes.U8(5) & kId3Footer) != 0;
    walk.Step(uint64_t{size} + kId3Header + (footer ? kId3Header : 0));
    hit.phase = 1;
  }
  const auto finish = [&] {
    return hit.stepCount > kTrustedSteps ? walk.Found(hit.readOffset) : CarveResult::kNotValid;
  };
  while (true) {
    ByteView bytes;
    if (!walk.ReadUpTo(4, 64, &bytes)) return walk.PastDevice() ? finish() : walk.Missing();
    uint64_t step = 0;
    if (bytes.Matches(0, "APETAGEX"sv)) {
      if (!bytes.Has(0, 16) && !walk.Read(16, &bytes)) return walk.PastDevice() ? finish() : walk.Missing();
      // The header's size covers the items and the footer; the footer is then stepped over on its own.
      step = hit.phase == 1 ? bytes.U32(12) : kApeFooter;
      hit.phase = 2;
    } else if (bytes.Matches(0, "TAG"sv)) {
      step = kId3v1Size;
    } else {
      step = FrameLength(bytes);
    }
    if (step == 0) return finish();
    ++hit.stepCount;
    hit.size = hit.readOffset;
    walk.Step(step);
  }
}

}  // namespace vorsa
