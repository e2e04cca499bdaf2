#include "content/archive_listing.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string_view>

#include "content/text_decoding.h"
#include "content/zip_package.h"
#include "foundation/texts.h"
#include "foundation/utf16.h"
#include "foundation/zip_memory.h"

namespace vorsa {
namespace {

// RAR 1.5-4 blocks: CRC (16 bits), type, flags (16), header size (16), then
// for a block with data its 32-bit size.
namespace rar {
constexpr std::string_view kMarker("Rar!\x1A\x07\x00", 7);
constexpr size_t kType = 2;
constexpr size_t kFlags = 3;
constexpr size_t kHeaderSize = 5;
constexpr size_t kAddedSize = 7;  // with kHasData; a file block's packed size
constexpr size_t kBaseHeader = 7;
constexpr uint16_t kHasData = 0x8000;
constexpr uint8_t kMarkerBlock = 0x72;
constexpr uint8_t kArchiveBlock = 0x73;
constexpr uint8_t kFileBlock = 0x74;
constexpr uint8_t kServiceBlock = 0x7A;
constexpr uint8_t kEndBlock = 0x7B;

// A file block: unpacked size at 11, DOS time at 20 and date at 22, name
// length at 26, the name at 32.
constexpr size_t kUnpackedSize = 11;
constexpr size_t kDosTime = 20;
constexpr size_t kNameLength = 26;
constexpr size_t kName = 32;
constexpr uint16_t kLargeSizes = 0x0100;   // 64-bit sizes follow: not listed
constexpr uint16_t kUnicodeName = 0x0200;  // the name is UTF-8, or OEM, a zero and an encoded form
constexpr size_t kMaxName = 260;
}  // namespace rar

struct Member {
  uint64_t packedSize;
  uint64_t unpackedSize;
  uint32_t dosDateTime;  // date in the high 16 bits
  std::string name;      // UTF-8
};

class Listing {
 public:
  Listing() : text_(GetText("ZipDetail") + "\r\n") {}

  bool Full() const { return text_.size() > 4 * kListingUnits; }

  // The member's line; none for an empty member or one below 1 %.
  void Add(const Member& member) {
    if (member.unpackedSize == 0) return;
    const uint64_t ratio = member.packedSize <= std::numeric_limits<uint64_t>::max() / 100
                               ? member.packedSize * 100 / member.unpackedSize
                               : member.packedSize / std::max<uint64_t>(member.unpackedSize / 100, 1);
    if (ratio == 0) return;
    const uint32_t date = member.dosDateTime >> 16;
    const uint32_t time = member.dosDateTime & 0xFFFF;
    char line[96];
    const int digits = std::snprintf(line, sizeof line, "%llu", static_cast<unsigned long long>(ratio));
    // The dates line up for ratios of up to three digits.
    std::snprintf(line, sizeof line, "%llu%%%*s%04u-%02u-%02u %02u:%02u   ", static_cast<unsigned long long>(ratio),
                  std::max(1, 7 - digits), "", (date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11,
                  (time >> 5) & 63);
    text_ += line;
    // A name cannot break the listing's lines.
    for (const char c : member.name) text_ += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    text_ += "\r\n";
  }

  std::string Finish() const { return TruncateToUtf16Units(text_, kListingUnits); }

 private:
  std::string text_;
};

std::string ZipListing(ByteView span) {
  // A carved span goes on after the archive, and the reader looks for the
  // archive's end record at the end of what it is given.
  uint64_t size = 0;
  const size_t length = CheckZipInMemory(span, &size).ok() && size <= span.size() ? static_cast<size_t>(size) : span.size();
  auto zip = MemoryZip::Open(span.Bytes(0, length));
  if (!zip) return {};
  Listing listing;
  zip->ForEachEntry([&](const MemoryZip::EntryInfo& entry) {
    const auto name = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(entry.name.data()), entry.name.size());
    listing.Add({entry.packedSize, entry.unpackedSize, entry.dosDateTime,
                 entry.utf8Name ? RepairUtf8(name) : DecodeNarrowText(name)});
    return !listing.Full();
  });
  return listing.Finish();
}

// A RAR file block's name: up to its first zero byte; UTF-8 when it is
// marked Unicode and has no zero (with a zero, the legacy form comes first).
std::string RarName(std::span<const uint8_t> stored, bool unicode) {
  const auto zero = std::find(stored.begin(), stored.end(), 0);
  const std::span<const uint8_t> name = stored.first(static_cast<size_t>(zero - stored.begin()));
  return unicode && zero == stored.end() ? RepairUtf8(name) : DecodeNarrowText(name);
}

std::string RarListing(ByteView span) {
  if (!span.Matches(0, rar::kMarker)) return {};
  Listing listing;
  for (uint64_t at = 0; span.Has(static_cast<size_t>(at), rar::kBaseHeader) && !listing.Full();) {
    const ByteView block = span.From(static_cast<size_t>(at));
    const uint8_t type = block.U8(rar::kType);
    const uint16_t flags = block.U16(rar::kFlags);
    const uint16_t headerSize = block.U16(rar::kHeaderSize);
    // A header that does not cover its own fields, or runs past the span,
    // ends the walk (a zero size would never move on).
    const bool hasData = (flags & rar::kHasData) != 0;
    if (headerSize < (hasData ? rar::kAddedSize + 4 : rar::kBaseHeader) || !block.Has(0, headerSize)) break;
    if (type == rar::kFileBlock) {
      const size_t nameLength = block.U16(rar::kNameLength);
      if (headerSize >= rar::kName + nameLength && (flags & rar::kLargeSizes) == 0 && nameLength <= rar::kMaxName)
        listing.Add({block.U32(rar::kAddedSize), block.U32(rar::kUnpackedSize), block.U32(rar::kDosTime),
                     RarName(block.Bytes(rar::kName, nameLength), (flags & rar::kUnicodeName) != 0)});
    } else if (type == rar::kEndBlock && headerSize == rar::kBaseHeader) {
      break;
    } else if (type != rar::kMarkerBlock && type != rar::kArchiveBlock && type != rar::kServiceBlock &&
               type != rar::kEndBlock) {
      break;
    }
    at += headerSize + (hasData ? uint64_t{block.U32(rar::kAddedSize)} : 0);
  }
  return listing.Finish();
}

}  // namespace

std::string ArchiveListing(ByteView span, TypeId typeId) {
  if (typeId == 61) return ZipListing(span);
  if (typeId == 62) return RarListing(span);
  return {};
}

}  // namespace vorsa
