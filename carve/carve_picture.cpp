// Pictures: BMP headers, JPEG marker segments, PNG chunks, GIF blocks and
// TIFF IFD chains (with the camera RAW formats built on TIFF).
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "carve/carve_rules.h"
#include "foundation/crc32.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;

// Structures are walked in reads of up to this many bytes.
constexpr uint32_t kBulkRead = 0x400000;

// ---- BMP: a 14-byte file header, then the info header.

constexpr uint32_t kBmpFileHeader = 14;
// Bytes a file may hold after its pixels (alignment, a trailing profile).
constexpr uint64_t kBmpSlack = 0x10000;
constexpr uint32_t kBmpRgb = 0;
constexpr uint32_t kBmpBitFields = 3;
constexpr uint32_t kBmpAlphaBitFields = 6;
constexpr uint32_t kBmpV5Header = 124;

// ---- JPEG.

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;

// ---- PNG.

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n"sv;
constexpr uint32_t kPngMaxChunk = 0x7FFFFFFF;

// ---- GIF.

constexpr uint8_t kGifExtension = 0x21;
constexpr uint8_t kGifImage = 0x2C;
constexpr uint8_t kGifTrailer = 0x3B;
constexpr uint64_t kMaxGifWalk = 0x40000000;
enum GifPhase : uint8_t { kGifHeader = 0, kGifBlocks = 1, kGifSubBlocks = 2 };

// ---- TIFF.

// The whole file is read from its start, up to this much.
constexpr uint32_t kTiffRead = 0x3800000;
constexpr uint32_t kTiffGrowth = 0x800000;
constexpr uint16_t kMaxIfdEntries = 512;
constexpr uint32_t kMaxSubIfds = 512;
// A chain of IFDs may lead to further chains (sub-IFDs, the Exif IFD), this
// deep at most, and no more IFDs than this are read in all.
constexpr int kMaxIfdDepth = 4;
constexpr size_t kMaxIfds = 1024;
// Files of this size or more are camera RAW photos.
constexpr uint64_t kRawSize = 0x200000;
constexpr TypeId kRawType = 50;
constexpr TypeId kTiffType = 51;

enum TiffTag : uint16_t {
  kStripOffsets = 273,
  kStripByteCounts = 279,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSubIfds = 330,
  kThumbnailOffset = 513,
  kThumbnailLength = 514,
  kExifIfd = 34665,
};

uint32_t TiffElementSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// One TIFF file held from its start; the extent grows to the end of every
// structure met.
class TiffWalk {
 public:
  TiffWalk(ByteView data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

  void WalkChain(uint64_t offset, int depth);
  uint64_t extent() const { return extent_; }
  bool needsMore() const { return needsMore_; }
  bool sawIfd() const { return ifds_ > 0; }

 private:
  // An array of values: its first byte and element count and size.
  struct Values {
    uint64_t at = 0;
    uint32_t count = 0;
    uint32_t size = 0;
  };

  uint32_t U16(uint64_t at) const {
    const auto offset = static_cast<size_t>(at);
    return bigEndian_ ? data_.Be16(offset) : data_.U16(offset);
  }
  uint32_t U32(uint64_t at) const {
    const auto offset = static_cast<size_t>(at);
    return bigEndian_ ? data_.Be32(offset) : data_.U32(offset);
  }
  bool Fits(uint64_t at, uint64_t length) const { return at <= data_.size() && length <= data_.size() - at; }
  uint64_t Value(const Values& values, uint32_t index) const {
    const uint64_t at = values.at + uint64_t{index} * values.size;
    return values.size == 2 ? U16(at) : U32(at);
  }
  void Grow(uint64_t end) { extent_ = std::max(extent_, end); }
  // Past the bytes at hand: the rest is judged once more of the file is read.
  void Beyond() { needsMore_ = true; }
  // The offset arrays of one IFD, waiting for their byte counts (the tags
  // of an IFD come in ascending order, offsets first).
  struct Pieces {
    Values strips, tiles, thumbnail;
  };
  bool ProcessEntry(uint64_t entry, int depth, Pieces& pieces);
  void GrowByPieces(const Values& offsets, const Values& counts);

  ByteView data_;
  bool bigEndian_;
  uint64_t extent_ = 0;
  bool needsMore_ = false;
  size_t ifds_ = 0;
  std::vector<uint64_t> visited_;
};

void TiffWalk::GrowByPieces(const Values& offsets, const Values& counts) {
  const uint32_t pieces = std::min(offsets.count, counts.count);
  for (uint32_t i = 0; i < pieces; ++i) Grow(Value(offsets, i) + Value(counts, i));
}

// False when the rest of the IFD is to be skipped.
bool TiffWalk::ProcessEntry(uint64_t entry, int depth, Pieces& pieces) {
  const auto tag = static_cast<uint16_t>(U16(entry));
  const auto type = static_cast<uint16_t>(U16(entry + 2));
  const uint32_t count = U32(entry + 4);
  const uint32_t size = TiffElementSize(type);
  const uint64_t bytes = uint64_t{count} * size;
  Values values{entry + 8, count, size};
  if (bytes > 4) {
    values.at = U32(entry + 8);
    Grow(values.at + bytes);
    if (!Fits(values.at, bytes)) {
      Beyond();
      return false;
    }
  }
  if (size != 2 && size != 4) return true;
  switch (tag) {
    case kStripOffsets: pieces.strips = values; break;
    case kTileOffsets: pieces.tiles = values; break;
    case kThumbnailOffset: pieces.thumbnail = values; break;
    case kStripByteCounts: GrowByPieces(pieces.strips, values); break;
    case kTileByteCounts: GrowByPieces(pieces.tiles, values); break;
    case kThumbnailLength: GrowByPieces(pieces.thumbnail, values); break;
    case kSubIfds:
    case kExifIfd:
      if (count >= 1 && count <= kMaxSubIfds && depth < kMaxIfdDepth)
        for (uint32_t i = 0; i < count; ++i) WalkChain(Value(values, i), depth + 1);
      break;
    default: break;
  }
  return true;
}

// The IFDs of one chain. Each is read once, however the offsets loop.
void TiffWalk::WalkChain(uint64_t offset, int depth) {
  while (offset != 0) {
    if (ifds_ >= kMaxIfds || std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) return;
    if (!Fits(offset, 2)) return Beyond();
    const uint32_t entries = U16(offset);
    if (entries == 0 || entries > kMaxIfdEntries) return;
    const uint64_t table = offset + 2;
    const uint64_t next = table + 12 * uint64_t{entries};
    Grow(next + 4);  // the offset of the next IFD ends it
    if (!Fits(table, 12 * uint64_t{entries} + 4)) return Beyond();
    visited_.push_back(offset);
    ++ifds_;
    Pieces pieces;
    for (uint32_t i = 0; i < entries; ++i)
      if (!ProcessEntry(table + 12 * uint64_t{i}, depth, pieces)) break;
    const uint64_t following = U32(next);
    if (following <= next) return;
    offset = following;
  }
}

}  // namespace

// The header, bounded by what it declares: the pixel rows of an
// uncompressed picture, or the stored image size of a compressed one.
CarveResult CarveBmp(CarveWalk& walk) {
  walk.hit.readOffset = 0;
  ByteView bytes;
  if (!walk.Read(256, &bytes)) return walk.Missing();
  const uint32_t headerSize = bytes.U32(kBmpFileHeader);
  if (bytes.U16(6) != 0 || bytes.U16(8) != 0 || (headerSize != 40 && headerSize != kBmpV5Header))
    return CarveResult::kNotValid;
  const uint64_t declared = bytes.U32(2);
  const uint64_t pixelsAt = bytes.U32(10);
  const auto width = static_cast<int32_t>(bytes.U32(18));
  const auto height = static_cast<int32_t>(bytes.U32(22));
  const uint16_t bitCount = bytes.U16(28);
  const uint32_t compression = bytes.U32(30);
  const uint64_t storedSize = bytes.U32(34);
  constexpr uint16_t kBitCounts[] = {1, 4, 8, 16, 24, 32};
  if (width <= 0 || height == 0 || height == INT32_MIN || pixelsAt < kBmpFileHeader + headerSize ||
      std::find(std::begin(kBitCounts), std::end(kBitCounts), bitCount) == std::end(kBitCounts))
    return CarveResult::kNotValid;
  const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * bitCount + 31) / 32 * 4;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -int64_t{height} : int64_t{height});
  const bool uncompressed =
      compression == kBmpRgb || compression == kBmpBitFields || compression == kBmpAlphaBitFields;
  uint64_t least = pixelsAt + (uncompressed ? rowBytes * rows : storedSize);
  // A version 5 header may place its colour profile after the pixels.
  if (headerSize == kBmpV5Header && bytes.U32(kBmpFileHeader + 112) != 0)
    least = std::max(least, kBmpFileHeader + uint64_t{bytes.U32(kBmpFileHeader + 112)} + bytes.U32(kBmpFileHeader + 116));
  if (!uncompressed && storedSize == 0) return CarveResult::kNotValid;
  if (declared >= least && declared <= least + kBmpSlack) return walk.Found(declared);
  // Writers that leave the size out (or get it wrong) still declare the pixels.
  return uncompressed ? walk.Found(least) : CarveResult::kNotValid;
}

// Marker segments up to the first scan, then the end-of-image marker: byte
// stuffing keeps FF D9 out of the entropy-coded data, and a thumbnail's own
// markers lie inside the segment that holds it.
CarveResult CarveJpeg(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  while (hit.phase == 0) {
    ByteView bytes;
    if (!walk.ReadUpTo(4, 64, &bytes)) return walk.Missing();
    if (bytes.U8(0) != kMarker) return CarveResult::kNotValid;
    size_t at = 0;
    while (at + 1 < bytes.size() && bytes.U8(at + 1) == kMarker) ++at;  // fill bytes
    if (at + 4 > bytes.size()) {
      walk.Step(at);
      continue;
    }
    const uint8_t marker = bytes.U8(at + 1);
    if (marker == kStartOfScan) {
      walk.Step(at);
      hit.phase = 1;
    } else if (marker == kStartOfImage) {
      walk.Step(at + 2);
    } else {
      const uint16_t length = bytes.Be16(at + 2);
      if (length < 2) return CarveResult::kNotValid;
      walk.Step(at + 2 + length);
    }
  }
  while (true) {
    if (hit.readOffset > kMaxCarveRead) return CarveResult::kNotValid;
    ByteView bytes;
    if (!walk.ReadUpTo(2, kBulkRead, &bytes)) return walk.Missing();
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    for (const uint8_t* at = begin; (at = static_cast<const uint8_t*>(std::memchr(at, kMarker, end - at))) != nullptr;
         ++at) {
      if (at + 1 == end) break;
      if (at[1] == kEndOfImage) return walk.Found(hit.readOffset + (at - begin) + 2);
    }
    walk.Step(bytes.size() - 1);  // a marker may straddle the read's end
  }
}

// The chunks up to IEND, each with its CRC checked. A chunk that does not
// check out leaves the end unknown.
CarveResult CarvePng(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  if (hit.readOffset == 0) {
    ByteView bytes;
    if (!walk.Read(8, &bytes)) return walk.Missing();
    if (!bytes.Matches(0, kPngSignature)) return CarveResult::kNotValid;
    walk.Step(8);
  }
  while (true) {
    ByteView bytes;
    if (!walk.Read(8, &bytes)) return walk.PastDevice() ? CarveResult::kNoRule : walk.Missing();
    const uint32_t length = bytes.Be32(0);
    const auto type = bytes.Bytes(4, 4);
    const bool letters = std::all_of(type.begin(), type.end(), [](uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
    if (length > kPngMaxChunk || uint64_t{length} + 12 > kMaxCarveRead || !letters) return CarveResult::kNoRule;
    if (hit.stepCount == 0 && !bytes.Matches(4, "IHDR"sv)) return CarveResult::kNoRule;
    if (!walk.Read(length + 12, &bytes)) return walk.PastDevice() ? CarveResult::kNoRule : walk.Missing();
    if (Crc32(bytes.Bytes(4, uint64_t{length} + 4)) != bytes.Be32(8 + length)) return CarveResult::kNoRule;
    ++hit.stepCount;
    walk.Step(uint64_t{length} + 12);
    if (bytes.Matches(4, "IEND"sv)) return walk.Found(hit.readOffset);
  }
}

// The header and colour table, then blocks (extensions and images, each
// with its chain of sub-blocks) up to the trailer.
CarveResult CarveGif(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  const auto colourTable = [](uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0u; };
  if (hit.phase == kGifHeader) {
    ByteView bytes;
    if (!walk.Read(13, &bytes)) return walk.Missing();
    if (!bytes.Matches(0, "GIF87a"sv) && !bytes.Matches(0, "GIF89a"sv)) return CarveResult::kNotValid;
    walk.Step(13 + colourTable(bytes.U8(10)));
    hit.phase = kGifBlocks;
  }
  while (true) {
    if (hit.readOffset > kMaxGifWalk) return CarveResult::kNoRule;
    ByteView bytes;
    if (!walk.ReadUpTo(1, kBulkRead, &bytes)) return walk.PastDevice() ? CarveResult::kNoRule : walk.Missing();
    size_t at = 0;
    // Structures that lie wholly in this read; the first that does not
    // starts the next read.
    while (at < bytes.size()) {
      const uint8_t value = bytes.U8(at);
      if (hit.phase == kGifSubBlocks) {
        at += 1 + size_t{value};
        if (value == 0) hit.phase = kGifBlocks;
      } else if (value == kGifTrailer) {
        return walk.Found(hit.readOffset + at + 1);
      } else if (value == kGifExtension) {
        if (!bytes.Has(at, 2)) break;
        at += 2;
        hit.phase = kGifSubBlocks;
      } else if (value == kGifImage) {
        if (!bytes.Has(at, 10)) break;
        at += 10 + colourTable(bytes.U8(at + 9)) + 1;  // descriptor, local colour table, LZW code size
        hit.phase = kGifSubBlocks;
      } else {
        return CarveResult::kNoRule;
      }
    }
    if (at == 0 && !walk.Read(10, &bytes)) return walk.PastDevice() ? CarveResult::kNoRule : walk.Missing();
    walk.Step(at);
  }
}

// The file from its start, walked through its IFD chains. A structure
// beyond the bytes at hand makes the read grow, up to kTiffRead.
CarveResult CarveTiff(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  while (true) {
    ByteView data;
    if (!walk.ReadFromStart(&data)) return walk.Missing();
    hit.bigEndian = data.Matches(0, "MM"sv) ? 1 : 0;
    if (!hit.bigEndian && !data.Matches(0, "II"sv)) return CarveResult::kNotValid;
    TiffWalk tiff(data, hit.bigEndian != 0);
    tiff.WalkChain(hit.bigEndian ? data.Be32(4) : data.U32(4), 0);
    if (tiff.needsMore() && hit.readLength < kTiffRead) {
      if (walk.GrowFromStart(std::min(kTiffGrowth, kTiffRead - hit.readLength))) continue;
      if (!walk.PastDevice()) return walk.Missing();
    }
    if (!tiff.sawIfd()) return CarveResult::kNotValid;
    hit.typeId = tiff.extent() >= kRawSize ? kRawType : kTiffType;
    return walk.Found(tiff.extent());
  }
}

}  // namespace vorsa
