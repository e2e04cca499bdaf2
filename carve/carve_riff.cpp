// RIFF files: AVI video, WAV sound and WebP pictures. A chunk is a four-character code, a
// 32-bit little-endian length and the data, padded to an even length.
#include <algorithm>
#include <string_view>

#include "carve/carve_rules.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;

constexpr uint32_t kChunkHeader = 8;

// The bytes a chunk of `length` takes with its header and pad byte.
uint64_t ChunkSpan(uint32_t length) { return uint64_t{length} + kChunkHeader + (length & 1); }
// A RIFF is the whole file: no pad byte follows it.
uint64_t RiffSpan(uint32_t length) { return uint64_t{length} + kChunkHeader; }

std::string_view Code(const ByteView& bytes, size_t at) {
  const auto code = bytes.Bytes(at, 4);
  return {reinterpret_cast<const char*>(code.data()), code.size()};
}

// AVI's top level: the list types it enters, and the chunks it steps over.
constexpr std::string_view kAviEntered[] = {"AVI "sv, "hdrl"sv, "strl"sv};
constexpr std::string_view kAviStepped[] = {"LIST"sv, "avih"sv, "JUNK"sv, "strh"sv, "strf"sv,
                                            "strd"sv, "strn"sv, "vprp"sv};

bool OneOf(std::string_view code, std::span<const std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// After the first RIFF of an AVI of over 1 GiB come "RIFF" "AVIX" extensions
// (OpenDML); each is taken in. Phase 1 looks for the next one at `size`.
CarveResult TakeAviExtensions(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  hit.phase = 1;
  while (true) {
    hit.readOffset = hit.size;
    ByteView bytes;
    if (!walk.Read(12, &bytes)) return walk.PastDevice() ? walk.Found(hit.size) : walk.Missing();
    if (Code(bytes, 0) != "RIFF"sv || Code(bytes, 8) != "AVIX"sv) return walk.Found(hit.size);
    hit.size += RiffSpan(bytes.U32(4));
  }
}


// Steps over the chunks after a RIFF's form type until they reach hit.size,
// telling `note` each chunk's code. False at a code that is not printable or
// at chunks that overrun the RIFF; the last chunk may leave its pad byte out
// of the RIFF length.
template <typename Note>
CarveResult StepChunks(CarveWalk& walk, Note note) {
  CarveHit& hit = walk.hit;
  while (hit.readOffset < hit.size) {
    ByteView bytes;
    if (!walk.Read(kChunkHeader, &bytes)) return walk.Missing();
    const std::string_view code = Code(bytes, 0);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
      return CarveResult::kNotValid;
    note(code);
    if (!walk.Step(ChunkSpan(bytes.U32(4)))) return CarveResult::kNotValid;
  }
  const bool filled = hit.readOffset == hit.size || hit.readOffset == hit.size + 1;
  return filled ? CarveResult::kSizeKnown : CarveResult::kNotValid;
}

// Reads the RIFF header of form `form` in phase 0 and sets the size from it.
bool StartRiff(CarveWalk& walk, std::string_view form, CarveResult* missing) {
  CarveHit& hit = walk.hit;
  if (hit.phase != 0) return true;
  ByteView bytes;
  if (!walk.Read(12, &bytes)) {
    *missing = walk.Missing();
    return false;
  }
  if (Code(bytes, 0) != "RIFF"sv || Code(bytes, 8) != form) {
    *missing = CarveResult::kNotValid;
    return false;
  }
  hit.size = RiffSpan(bytes.U32(4));
  hit.phase = 1;
  walk.Step(12);
  return true;
}

}  // namespace

CarveResult CarveAvi(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  if (hit.phase == 1) return TakeAviExtensions(walk);
  while (true) {
    if (hit.size != 0 && hit.readOffset >= hit.size) return TakeAviExtensions(walk);
    ByteView bytes;
    if (!walk.Read(kChunkHeader, &bytes)) return walk.Missing();
    const std::string_view code = Code(bytes, 0);
    const uint32_t length = bytes.U32(4);
    if (code == "RIFF"sv && hit.readOffset == 0) {
      hit.size = RiffSpan(length);
      walk.Step(kChunkHeader);
    } else if (OneOf(code, kAviEntered)) {
      walk.Step(4);
    } else if (OneOf(code, kAviStepped)) {
      walk.Step(ChunkSpan(length));
    } else if (code == "idx1"sv) {
      walk.Step(ChunkSpan(length));
      return TakeAviExtensions(walk);
    } else {
      return CarveResult::kNotValid;
    }
  }
}


// A WAV is valid when its chunks fill the RIFF exactly and hold a format and
// data; chunks such as LIST (tags) and fact may stand between them.
CarveResult CarveWav(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  constexpr uint32_t kHasFormat = 1;
  constexpr uint32_t kHasData = 2;
  CarveResult result = CarveResult::kNotValid;
  if (!StartRiff(walk, "WAVE"sv, &result)) return result;
  result = StepChunks(walk, [&](std::string_view code) {
    if (code == "fmt "sv) hit.stepValue |= kHasFormat;
    if (code == "data"sv) hit.stepValue |= kHasData;
  });
  if (result != CarveResult::kSizeKnown) return result;
  return hit.stepValue == (kHasFormat | kHasData) ? walk.Found(hit.size) : CarveResult::kNotValid;
}

// A WebP's first chunk is its picture (lossy "VP8 ", lossless "VP8L") or the
// extended header "VP8X" that alpha, animation and metadata chunks follow.
CarveResult CarveWebp(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  constexpr uint32_t kFirstChunkSeen = 1;
  constexpr uint32_t kStartsWithPicture = 2;
  CarveResult result = CarveResult::kNotValid;
  if (!StartRiff(walk, "WEBP"sv, &result)) return result;
  result = StepChunks(walk, [&](std::string_view code) {
    if (hit.stepValue & kFirstChunkSeen) return;
    hit.stepValue = kFirstChunkSeen;
    if (code == "VP8 "sv || code == "VP8L"sv || code == "VP8X"sv) hit.stepValue |= kStartsWithPicture;
  });
  if (result != CarveResult::kSizeKnown) return result;
  return hit.stepValue & kStartsWithPicture ? walk.Found(hit.size) : CarveResult::kNotValid;
}

}  // namespace vorsa
