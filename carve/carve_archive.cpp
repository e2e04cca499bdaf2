// Archives and help files: ZIP records (and the Office 2007 documents that
// are ZIP packages), RAR 1.5-4 blocks, 7z, gzip, compiled HTML help, WinHelp.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <zlib.h>

#include "carve/carve_rules.h"
#include "carve/zip_records.h"
#include "foundation/crc32.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;

using namespace zip;

constexpr uint32_t kZip64Size = 0xFFFFFFFF;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint32_t kRecordRead = 512;

// Walk phases: records; searching an entry's data for its descriptor (mark
// = where the data starts); stepping over the descriptor after the data;
// reading the whole package for its name.
enum ZipPhase : uint8_t { kRecords = 0, kFindDescriptor = 1, kPassDescriptor = 2, kReadPackage = 3 };

// stepValue keeps an Office 2007 package's kind (low byte, from its first
// entry under a part folder) and whether its "[Content_Types].xml" was seen.
constexpr uint32_t kContentTypesSeen = 0x100;
constexpr std::string_view kContentTypes = "[Content_Types].xml"sv;

// A descriptor is searched for this far into an entry's data at most.
constexpr uint64_t kMaxDescriptorSearch = 0x40000000;
constexpr uint32_t kSearchRead = 0x100000;
// The package is read whole for its name only up to this size.
constexpr uint64_t kMaxNamedPackage = 0x3000000;

bool IsRecord(uint32_t signature) {
  return signature == kLocalHeader || signature == kCentralHeader || signature == kEndRecord ||
         signature == kZip64EndRecord;
}

void NoteEntryName(CarveHit& hit, std::string_view name) {
  if (name == kContentTypes) hit.stepValue |= kContentTypesSeen;
  if ((hit.stepValue & 0xFF) != 0) return;
  if (const TypeId kind = OfficeKindOfEntry(name); kind != kNoTypeId) hit.stepValue |= static_cast<uint32_t>(kind);
}

// The compressed size of the entry whose local header is `bytes`: from the
// ZIP64 extra field when the header says so; false when it is missing.
bool PackedSize(const ByteView& bytes, uint64_t* packed) {
  *packed = bytes.U32(local::kPackedSize);
  if (*packed != kZip64Size) return true;
  const size_t extra = local::kSize + bytes.U16(local::kNameLength);
  const size_t end = extra + bytes.U16(local::kExtraLength);
  for (size_t at = extra; at + 4 <= end && bytes.Has(at, 4);) {
    const uint16_t tag = bytes.U16(at);
    const uint16_t length = bytes.U16(at + 2);
    if (tag == kZip64Extra && length >= 16 && bytes.Has(at + 4, 16)) {
      *packed = bytes.U64(at + 12);
      return true;
    }
    at += 4 + size_t{length};
  }
  return false;
}

// Phase 1: the first descriptor signature whose compressed size is the
// distance from the data's start. Phase 2 then steps over it.
CarveResult FindDescriptor(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  static constexpr uint8_t kSignature[4] = {'P', 'K', 7, 8};
  while (true) {
    if (hit.readOffset - hit.mark > kMaxDescriptorSearch) return CarveResult::kNotValid;
    ByteView bytes;
    if (!walk.ReadUpTo(16, kSearchRead, &bytes)) return walk.PastDevice() ? CarveResult::kNotValid : walk.Missing();
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    for (const uint8_t* at = std::search(begin, end, std::begin(kSignature), std::end(kSignature)); at != end;
         at = std::search(at + 1, end, std::begin(kSignature), std::end(kSignature))) {
      const auto offset = static_cast<size_t>(at - begin);
      if (!bytes.Has(offset, 12)) break;
      if (bytes.U32(offset + 8) == static_cast<uint32_t>(hit.readOffset + offset - hit.mark)) {
        walk.Step(offset);
        hit.phase = kPassDescriptor;
        return CarveResult::kNeedData;  // the caller goes on with phase 2 at once
      }
    }
    // Keep the last bytes: a signature may straddle the read's end.
    walk.Step(bytes.size() > 15 ? bytes.size() - 15 : 1);
  }
}

// Phase 2: the descriptor at readOffset is 16 or 24 bytes with its
// signature, 12 or 20 without; the right length is the one a record follows.
CarveResult PassDescriptor(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  ByteView bytes;
  if (!walk.Read(28, &bytes)) return walk.Missing();
  const uint32_t shortest = bytes.U32(0) == kDataDescriptor ? 16 : 12;
  for (const uint32_t length : {shortest, shortest + 8}) {
    if (IsRecord(bytes.U32(length))) {
      walk.Step(length);
      hit.phase = kRecords;
      return CarveResult::kNeedData;
    }
  }
  return CarveResult::kNotValid;
}

// Phase 0: one record at readOffset. kSizeKnown at the end record,
// kNeedData to go on (the caller loops), anything else ends the walk.
CarveResult StepRecord(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  ByteView bytes;
  if (!walk.ReadUpTo(end::kSize, kRecordRead, &bytes)) return walk.Missing();
  const uint32_t signature = bytes.U32(0);
  // The whole record must be at hand: a local header with its name and extra field.
  uint32_t need = end::kSize;
  if (signature == kLocalHeader)
    need = static_cast<uint32_t>(local::kSize + bytes.U16(local::kNameLength) + bytes.U16(local::kExtraLength));
  if (signature == kCentralHeader) need = central::kSize;
  if (signature == kZip64EndRecord) need = 12;
  if (bytes.size() < need && !walk.Read(need, &bytes)) return walk.Missing();

  if (signature == kSpanMarker && hit.readOffset == 0) {
    walk.Step(4);
  } else if (signature == kLocalHeader) {
    const auto name = bytes.Bytes(local::kSize, bytes.U16(local::kNameLength));
    NoteEntryName(hit, {reinterpret_cast<const char*>(name.data()), name.size()});
    uint64_t packed = 0;
    if (!PackedSize(bytes, &packed)) return CarveResult::kNotValid;
    const bool sizesFollow = (bytes.U16(local::kFlags) & local::kSizesFollowData) != 0;
    walk.Step(need);
    if (sizesFollow && packed == 0) {
      hit.mark = hit.readOffset;
      hit.phase = kFindDescriptor;
    } else {
      if (!walk.Step(packed)) return CarveResult::kNotValid;
      if (sizesFollow) hit.phase = kPassDescriptor;
    }
  } else if (signature == kCentralHeader) {
    walk.Step(central::kSize + uint64_t{bytes.U16(central::kNameLength)} + bytes.U16(central::kExtraLength) +
              bytes.U16(central::kCommentLength));
  } else if (signature == kZip64EndRecord) {
    if (!walk.Step(12 + bytes.U64(4))) return CarveResult::kNotValid;
  } else if (signature == kZip64Locator) {
    walk.Step(20);
  } else if (signature == kEndRecord) {
    return walk.Found(hit.readOffset + end::kSize + bytes.U16(end::kCommentLength));
  } else {
    return CarveResult::kNotValid;
  }
  return CarveResult::kNeedData;
}

// The record walk; kNeedData from a phase means "go on" unless it parked.
CarveResult WalkZip(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  while (true) {
    const uint64_t before = hit.readOffset;
    const uint8_t phase = hit.phase;
    CarveResult result = CarveResult::kNotValid;
    if (phase == kRecords) result = StepRecord(walk);
    else if (phase == kFindDescriptor) result = FindDescriptor(walk);
    else if (phase == kPassDescriptor) result = PassDescriptor(walk);
    if (result != CarveResult::kNeedData) return result;
    // Parked: the read of this step lies outside.
    if (hit.readOffset == before && hit.phase == phase) return result;
  }
}

// The kind of document a ZIP package is, once its entries were seen: an
// Office 2007 signature (37) trusts its first part folder; a plain ZIP
// becomes a document only when it carries the package's content types.
TypeId PackageType(const CarveHit& hit) {
  const auto folder = static_cast<TypeId>(hit.stepValue & 0xFF);
  if (folder == 0) return hit.typeId;
  if (hit.typeId == 37 || (hit.stepValue & kContentTypesSeen) != 0) return folder;
  return hit.typeId;
}

// Phase 3: the whole package, for the name its text gives.
CarveResult NamePackage(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  if (hit.size <= kMaxNamedPackage && walk.documents.nameText) {
    hit.readOffset = 0;
    ByteView bytes;
    if (walk.Read(static_cast<uint32_t>(hit.size), &bytes)) hit.nameText = walk.documents.nameText(bytes, hit.typeId);
    // Parked until the package is at hand; a package that cannot be read
    // whole is listed without a name.
    else if (walk.Missing() == CarveResult::kNeedData && !walk.PastDevice()) return CarveResult::kNeedData;
  }
  return walk.Found(hit.size);
}

}  // namespace

CarveResult CarveZip(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  if (hit.phase == kReadPackage) return NamePackage(walk);
  const CarveResult result = WalkZip(walk);
  if (result != CarveResult::kSizeKnown) return result;
  hit.typeId = PackageType(hit);
  if (hit.typeId == 61) return result;
  hit.phase = kReadPackage;
  return NamePackage(walk);
}

CarveResult CarveOoxml(CarveWalk& walk) { return CarveZip(walk); }

// RAR 1.5-4 blocks: CRC, type, flags, header size, and when flag 0x8000 is
// set a 32-bit size of data after the header.
CarveResult CarveRar(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  constexpr uint8_t kTypes[] = {0x72, 0x73, 0x74, 0x7A, 0x7B};
  constexpr uint8_t kEndBlock = 0x7B;
  constexpr uint16_t kHasData = 0x8000;
  constexpr uint16_t kBlockHeader = 7;
  while (true) {
    ByteView bytes;
    if (!walk.Read(16, &bytes)) {
      if (!walk.PastDevice() || !walk.Read(kBlockHeader, &bytes)) return walk.Missing();
    }
    const uint8_t type = bytes.U8(2);
    const uint16_t flags = bytes.U16(3);
    const uint16_t headerSize = bytes.U16(5);
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes) || headerSize < kBlockHeader)
      return CarveResult::kNotValid;
    // The end block closes the archive, also when it carries a CRC of the data.
    if (type == kEndBlock) return walk.Found(hit.readOffset + headerSize);
    if ((flags & kHasData) != 0) walk.Step(bytes.U32(7));
    walk.Step(headerSize);
  }
}

CarveResult CarveChm(CarveWalk& walk) {
  walk.hit.readOffset = 0;
  ByteView bytes;
  if (!walk.Read(256, &bytes)) return walk.Missing();
  static constexpr uint8_t kFirst[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                         0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  static constexpr uint8_t kSecond[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                          0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
  if (!bytes.Matches(24, std::span<const uint8_t>(kFirst)) || !bytes.Matches(40, std::span<const uint8_t>(kSecond)))
    return CarveResult::kNotValid;
  // The file size recorded in header section 0.
  const uint64_t size = bytes.U64(104);
  if (size < 256) return CarveResult::kNotValid;
  return walk.Found(size);
}

CarveResult CarveHlp(CarveWalk& walk) {
  walk.hit.readOffset = 0;
  ByteView bytes;
  if (!walk.Read(256, &bytes)) return walk.Missing();
  const uint32_t size = bytes.U32(12);
  if (size < 512 || size < bytes.U32(4)) return CarveResult::kNotValid;
  return walk.Found(size);
}

// 7z: a start header, the packed streams, then the next header, which ends
// the archive. The start header gives the next header's place, size and CRC
// and has a CRC of its own over them; both CRCs must hold.
CarveResult Carve7z(CarveWalk& walk) {
  CarveHit& hit = walk.hit;
  constexpr uint32_t kStartHeader = 32;
  constexpr uint64_t kMaxOffset = uint64_t{1} << 48;
  constexpr uint8_t kHeader = 0x01;
  constexpr uint8_t kEncodedHeader = 0x17;
  if (hit.phase == 0) {
    ByteView bytes;
    if (!walk.Read(kStartHeader, &bytes)) return walk.Missing();
    const uint64_t offset = bytes.U64(12);
    const uint64_t length = bytes.U64(20);
    if (bytes.U8(6) != 0 || Crc32(bytes.Bytes(12, 20)) != bytes.U32(8)) return CarveResult::kNotValid;
    if (length == 0 || length > kMaxCarveRead || offset > kMaxOffset) return CarveResult::kNotValid;
    hit.stepValue = bytes.U32(28);
    hit.mark = length;
    hit.size = kStartHeader + offset + length;
    hit.readOffset = kStartHeader + offset;
    hit.phase = 1;
  }
  ByteView header;
  if (!walk.Read(static_cast<uint32_t>(hit.mark), &header)) return walk.Missing();
  const uint8_t kind = header.U8(0);
  if ((kind != kHeader && kind != kEncodedHeader) || Crc32(header.Bytes(0, header.size())) != hit.stepValue)
    return CarveResult::kNotValid;
  return walk.Found(hit.size);
}

namespace {

enum class GzipEnd { kFound, kNeedData, kBroken };

bool StartsGzipMember(const uint8_t* bytes, size_t length) {
  return length >= 3 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 0x08;
}

// Where the gzip members at the start of `data` end: each is inflated into a
// scratch buffer (nothing records its compressed length) and zlib checks its
// trailer's CRC and length. Members follow each other back to back; bytes
// behind a whole member that do not make another one are not the file's.
GzipEnd FindGzipEnd(ByteView data, uint64_t* size) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return GzipEnd::kBroken;
  std::array<Bytef, 0x8000> scratch;
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  uint64_t end = 0;
  GzipEnd verdict = GzipEnd::kBroken;
  while (true) {
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_OK) continue;
    if (status == Z_STREAM_END) {
      end = data.size() - stream.avail_in;
      verdict = GzipEnd::kFound;
      if (StartsGzipMember(stream.next_in, stream.avail_in) && inflateReset(&stream) == Z_OK) continue;
      break;
    }
    // Out of input (Z_BUF_ERROR) is a member that goes on past these bytes.
    if (status == Z_BUF_ERROR && stream.avail_in == 0) verdict = GzipEnd::kNeedData;
    break;
  }
  inflateEnd(&stream);
  *size = end;
  return verdict == GzipEnd::kBroken && end > 0 ? GzipEnd::kFound : verdict;
}

}  // namespace

// gzip (and .tar.gz): inflated from the first byte over more and more of the
// device until its members end.
CarveResult CarveGzip(CarveWalk& walk) {
  while (true) {
    ByteView data;
    if (!walk.ReadFromStart(&data)) return walk.Missing();
    uint64_t size = 0;
    switch (FindGzipEnd(data, &size)) {
      case GzipEnd::kFound:
        return walk.Found(size);
      case GzipEnd::kBroken:
        return CarveResult::kNotValid;
      case GzipEnd::kNeedData:
        if (!walk.GrowFromStart(static_cast<uint32_t>(data.size()))) return walk.Missing();
    }
  }
}

}  // namespace vorsa
