/*
 * Decodes FAT directory entries fed one 32-byte entry at a time. FatEntryDecoder::Feed sends
 * long-name parts to FeedLongName, which gathers them in pending_ across calls. FeedShort then
 * asks TakeLongName whether those parts name the short entry: for a live entry by ordinal order
 * and checksum, for a deleted one by recovering its lost first byte. Otherwise the 8.3 name is
 * built by ShortName, NamePart and OemText, which converts non-ASCII bytes from GBK with iconv.
 * HoldsFatDirectoryEntries runs a private decoder over one sector and rejects it at the first
 * refusal.
 */
#include "layout/fat_directory.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/utf16.h"

namespace vorsa {
namespace {

constexpr uint8_t kEndOfDirectory = 0x00;
constexpr uint8_t kDeleted = 0xE5;
// A name whose first byte really is 0xE5 (a lead byte in some code pages)
// keeps 0x05 there, since 0xE5 means deleted.
constexpr uint8_t kEscapedE5 = 0x05;
// Bit 6 of a long-name ordinal; the low bits give the part count, so 0x43 starts a three-part
// name.
constexpr uint8_t kLastPart = 0x40;
constexpr uint8_t kLowerCaseName = 0x08;
constexpr uint8_t kLowerCaseExtension = 0x10;
// Old 8-bit names were written in the writer's OEM code page, which the
// volume does not record; Chinese systems, the program's first users, use GBK.
constexpr const char* kLegacyCodePage = "GBK";

// Eight name bytes followed by three extension bytes.
constexpr size_t kNameBytes = 11;
// Where the 13 characters of a long-name part lie: 5 at 1, 6 at 14, 2 at 28.
constexpr std::array<std::pair<size_t, size_t>, 3> kPartPieces{{{1, 5}, {14, 6}, {28, 2}}};

// Writes exactly 13 units, in character order, from `units` on; callers point it at the slot for
// part n, units[n * 13].
void ReadPart(const ByteView& entry, uint16_t* units) {
  for (const auto& [offset, count] : kPartPieces)
    for (size_t i = 0; i < count; ++i) *units++ = entry.U16(offset + 2 * i);
}

// The units up to the first 0 (the rest of the last part is 0xFFFF filler).
std::string UnitsToName(std::span<const uint16_t> units) {
  // A name filling its parts exactly has no 0 terminator, so the whole span is converted.
  const auto end = std::find(units.begin(), units.end(), uint16_t{0});
  return Utf16ToUtf8(units.first(static_cast<size_t>(end - units.begin())));
}

// Bytes an 8.3 name may hold (the first one aside): printable, not a blank
// and none of the characters the format reserves.
bool IsShortNameByte(uint8_t b) {
  // b is above 0x20 here, so strchr can never match the string's terminating NUL.
  return b > 0x20 && b != 0x7F && std::strchr("\"*+,./:;<=>?[\\]|", b) == nullptr;
}

uint8_t ChecksumStep(uint8_t sum, uint8_t byte) {
  // Rotates the sum right by one bit, then adds the byte modulo 256: sum 0x03, byte 0x41 gives
  // 0x80 + 0x01 + 0x41 = 0xC2.
  return static_cast<uint8_t>(static_cast<uint8_t>((sum & 1) << 7) + (sum >> 1) + byte);
}

// The first byte a deleted short entry had, from the checksum its long-name
// parts kept: every other byte of the name is still there, and each value of
// the first byte gives a different checksum.
std::optional<uint8_t> LostFirstByte(std::span<const uint8_t> name11, uint8_t checksum) {
  // Each step is a one-to-one map of the running sum, so different first bytes give different
  // checksums; the lowest byte that fits is returned, and the caller judges it.
  for (unsigned first = 0; first < 256; ++first) {
    uint8_t sum = ChecksumStep(0, static_cast<uint8_t>(first));
    for (size_t i = 1; i < kNameBytes; ++i) sum = ChecksumStep(sum, name11[i]);
    if (sum == checksum) return static_cast<uint8_t>(first);
  }
  return std::nullopt;
}

// Trims trailing blanks, marks a lost first byte with '!', restores an escaped 0xE5, lowercases
// ASCII letters when asked, then decodes through OemText.
std::string NamePart(std::span<const uint8_t> bytes, bool lowerCase, bool deletedFirst) {
  size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == ' ') --length;
  std::string raw(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  if (!raw.empty() && deletedFirst) raw[0] = '!';
  // The '!' replacement above runs first, so only a live entry's 0x05 becomes 0xE5, which GBK then
  // reads as a lead byte.
  if (!raw.empty() && static_cast<uint8_t>(raw[0]) == kEscapedE5) raw[0] = static_cast<char>(kDeleted);
  if (lowerCase)
    for (char& c : raw)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return OemText({reinterpret_cast<const uint8_t*>(raw.data()), raw.size()});
}

}  // namespace

// A span shorter than 11 bytes is checked only as far as it goes.
bool HoldsControlByte(std::span<const uint8_t> name11) {
  for (size_t i = 0; i < kNameBytes && i < name11.size(); ++i)
    if (name11[i] < 0x20 && !(i == 0 && name11[i] == kEscapedE5)) return true;
  return false;
}

uint8_t ShortNameChecksum(std::span<const uint8_t> name11) {
  uint8_t sum = 0;
  for (size_t i = 0; i < kNameBytes && i < name11.size(); ++i) sum = ChecksumStep(sum, name11[i]);
  return sum;
}

// Pure ASCII is returned unchanged without opening a converter.
std::string OemText(std::span<const uint8_t> bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80; }))
    return std::string(bytes.begin(), bytes.end());
  // Four output bytes per input byte is ample, since one GBK character of two bytes becomes at
  // most three UTF-8 bytes.
  std::string out(bytes.size() * 4, '\0');
  iconv_t cd = iconv_open("UTF-8", kLegacyCodePage);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    std::string in(bytes.begin(), bytes.end());
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Accepted only when every input byte was converted. For example, B0 A1 yields three UTF-8
    // bytes, and the eight-byte buffer is cut to three.
    if (done != static_cast<size_t>(-1) && inLeft == 0) {
      out.resize(out.size() - outLeft);
      return out;
    }
  }
  // Not valid in that code page either: keep the ASCII, mark the rest.
  out.clear();
  for (uint8_t b : bytes) out += b < 0x80 ? std::string(1, static_cast<char>(b)) : std::string("\uFFFD");
  return out;
}

// Entries shorter than 32 bytes give an empty name. With case bits 0x18, "README  TXT" becomes
// "readme.txt"; an all-blank extension adds no dot.
std::string ShortName(std::span<const uint8_t> entry) {
  const ByteView view(entry);
  if (!view.Has(0, kFatEntryBytes)) return {};
  const uint8_t caseBits = view.U8(12);
  const bool deleted = view.U8(0) == kDeleted;
  std::string name = NamePart(view.Bytes(0, 8), (caseBits & kLowerCaseName) != 0, deleted);
  const std::string extension = NamePart(view.Bytes(8, 3), (caseBits & kLowerCaseExtension) != 0, false);
  if (!extension.empty()) name += "." + extension;
  return name;
}

std::optional<DotEntries> DecodeDotEntries(const ByteView& bytes, bool fat32) {
  const ByteView self = bytes.Sub(0, kFatEntryBytes);
  const ByteView parent = bytes.Sub(kFatEntryBytes, kFatEntryBytes);
  auto isDirectory = [](const ByteView& entry, std::string_view name) {
    // Both entries need the padded dot name and the directory bit.
    return entry.Matches(0, name) && (entry.U8(11) & fat_attr::kDirectory) != 0 && entry.U8(11) != fat_attr::kLongName;
  };
  if (!isDirectory(self, ".          ") || !isDirectory(parent, "..         ")) return std::nullopt;
  auto cluster = [fat32](const ByteView& entry) {
    const uint32_t high = fat32 ? entry.U16(20) : 0;
    // The high word counts only on FAT32, and the result is masked to 28 bits.
    return ((high << 16) | entry.U16(26)) & 0x0FFFFFFFu;
  };
  return DotEntries{cluster(self), cluster(parent)};
}

PackedTime DosTime(uint16_t date, uint16_t time) {
  if (date == 0) return 0;
  // Fields are passed on unchecked. Time 0x6E4A gives hour 13 (bits 11..15), minute 50 (0x372 &
  // 63) and 10 * 2 = 20 seconds.
  return EncodePackedTime(CivilTime{1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                                    (time & 31) * 2});
}

FatEntryDecoder::Result FatEntryDecoder::Feed(const ByteView& entry, FatDirEntry& out) {
  // A short view returns None and leaves pending_ untouched.
  if (!entry.Has(0, kFatEntryBytes)) return Result::None;
  // Tested before the attribute, so a zero first byte ends the directory even with attribute 0x0F;
  // an unfinished long name is dropped with a reason.
  if (entry.U8(0) == kEndOfDirectory) {
    if (pending_.parts != 0) DropLongName("the directory ends after it");
    return Result::End;
  }
  if (entry.U8(11) == fat_attr::kLongName) return FeedLongName(entry);
  return FeedShort(entry, out);
}

FatEntryDecoder::Result FatEntryDecoder::FeedLongName(const ByteView& entry) {
  const uint8_t ordinal = entry.U8(0);
  const uint8_t checksum = entry.U8(13);
  // Deleted parts lost their ordinals, so they are gathered in disk order, last part first. A new
  // run begins when the checksum changes or a live name is pending.
  if (ordinal == kDeleted) {
    // Deletion overwrote the ordinal; the parts keep their order on disk
    // (last part first) and their checksum.
    if (pending_.parts != 0 && (!pending_.deleted || pending_.checksum != checksum))
      DropLongName("followed by the part of another name");
    // Keeps only the newest 20 parts: with 21 deleted parts sharing one checksum, the first part's
    // 13 units are shifted out.
    if (pending_.parts == kMaxParts) {
      // More parts than a name holds: the oldest belong to something else.
      std::copy(pending_.units.begin() + kPartUnits, pending_.units.end(), pending_.units.begin());
      --pending_.parts;
    }
    if (pending_.parts == 0) pending_ = LongName{{}, 0, 0, checksum, true, entry.origin()};
    ReadPart(entry, &pending_.units[pending_.parts * kPartUnits]);
    ++pending_.parts;
    return Result::None;
  }
  // Sets expected to the count and falls through to store this part. For 0x43 it is stored at
  // units 26..38 and expected drops to 2, so ordinals 2 and then 1 must follow before the name is
  // complete.
  if ((ordinal & kLastPart) != 0) {
    if (pending_.parts != 0) DropLongName("followed by another long name");
    const size_t count = ordinal & ~kLastPart;
    if (count < 1 || count > kMaxParts) {
      Skip(entry, 0, "ordinal", "not 1 to 20");
      return Result::None;
    }
    pending_ = LongName{{}, 0, count, checksum, false, entry.origin()};
  } else if (pending_.parts == 0 || pending_.deleted || ordinal != pending_.expected ||
             checksum != pending_.checksum) {
    if (pending_.parts != 0) DropLongName("its next part is missing");
    Skip(entry, 0, "ordinal", "a long-name part that continues no long name");
    return Result::None;
  }
  const size_t position = pending_.expected - 1;
  ReadPart(entry, &pending_.units[position * kPartUnits]);
  ++pending_.parts;
  --pending_.expected;
  return Result::None;
}

bool FatEntryDecoder::TakeLongName(const ByteView& entry, bool deleted, std::string& name) {
  // Without gathered parts the caller falls back to the 8.3 name.
  if (pending_.parts == 0) return false;
  const std::span<const uint8_t> name11 = entry.Bytes(0, kNameBytes);
  if (pending_.deleted != deleted) {
    DropLongName(deleted ? "a live long name before a deleted entry" : "a deleted long name before a live entry");
    return false;
  }
  if (!deleted) {
    if (pending_.expected != 0) {
      DropLongName("parts missing before the short entry");
      return false;
    }
    if (ShortNameChecksum(name11) != pending_.checksum) {
      DropLongName("its checksum does not match the short entry");
      return false;
    }
    name = UnitsToName(std::span<const uint16_t>(pending_.units).first(pending_.parts * kPartUnits));
  } else {
    // The deleted entry's first byte reads 0xE5, so the checksum recovers it. The name is accepted
    // only if that byte is a valid 8.3 byte or 0x05.
    const std::optional<uint8_t> first = LostFirstByte(name11, pending_.checksum);
    if (!first || !(IsShortNameByte(*first) || *first == kEscapedE5)) {
      DropLongName("its checksum fits no 8.3 name of the deleted entry");
      return false;
    }
    // On disk the last part comes first.
    std::array<uint16_t, kMaxParts * kPartUnits> ordered{};
    for (size_t i = 0; i < pending_.parts; ++i)
      std::copy_n(&pending_.units[(pending_.parts - 1 - i) * kPartUnits], kPartUnits, &ordered[i * kPartUnits]);
    name = UnitsToName(std::span<const uint16_t>(ordered).first(pending_.parts * kPartUnits));
  }
  // pending_ is cleared even when the name comes out empty; then FeedShort uses the 8.3 name
  // instead.
  pending_ = LongName{};
  return !name.empty();
}

FatEntryDecoder::Result FatEntryDecoder::FeedShort(const ByteView& entry, FatDirEntry& out) {
  const uint8_t first = entry.U8(0);
  const uint8_t attributes = entry.U8(11);
  const bool deleted = first == kDeleted;
  const std::span<const uint8_t> name11 = entry.Bytes(0, kNameBytes);
  if ((attributes & fat_attr::kVolumeLabel) != 0) {
    if (pending_.parts != 0) DropLongName("followed by a volume label");
    // Deleted labels and labels with the directory bit give None without a diagnostic.
    if (deleted || (attributes & fat_attr::kDirectory) != 0) return Result::None;
    out = FatDirEntry{};
    out.name = NamePart(name11, false, false);
    out.deviceOffset = entry.origin();
    return Result::Label;
  }
  // A blank first byte is refused, dropping any long name waiting for this entry.
  if (first == ' ') {
    if (pending_.parts != 0) DropLongName("followed by a damaged entry");
    Skip(entry, 0, "name", "the 8.3 name starts with a blank");
    return Result::None;
  }

  out = FatDirEntry{};
  out.longName = TakeLongName(entry, deleted, out.name);
  if (!out.longName) out.name = ShortName(entry.Bytes(0, kFatEntryBytes));
  out.deleted = deleted;
  out.attributes = attributes;
  const uint32_t high = fat32_ ? entry.U16(20) : 0;
  out.firstCluster = ((high << 16) | entry.U16(26)) & 0x0FFFFFFFu;
  out.size = entry.U32(28);
  // Creation uses the date at 16 and the time at 14; modification uses the date at 24 and the time
  // at 22.
  out.created = DosTime(entry.U16(16), entry.U16(14));
  out.modified = DosTime(entry.U16(24), entry.U16(22));
  out.deviceOffset = entry.origin();
  return Result::Entry;
}

// Reported at the first part's offset, field 0, then forgotten, so the next entry starts with no
// pending name.
void FatEntryDecoder::DropLongName(std::string_view reason) {
  if (diagnostics_ != nullptr)
    diagnostics_->Skip(Damage{"FAT long-name entry", pending_.deviceOffset, 0, "ordinal", std::string(reason)});
  pending_ = LongName{};
}

void FatEntryDecoder::Skip(const ByteView& entry, uint64_t field, std::string_view fieldName,
                           std::string_view reason) const {
  if (diagnostics_ != nullptr)
    diagnostics_->Skip(Damage{"FAT directory entry", entry.origin(), field, std::string(fieldName), std::string(reason)});
}

bool HoldsFatDirectoryEntries(const ByteView& sector) {
  constexpr size_t kSectorBytes = 512;
  if (sector.size() < kSectorBytes) return false;
  // Its own diagnostics, so any refused entry or dropped long name in this sector rejects it at
  // once.
  ParseDiagnostics refused;
  FatEntryDecoder decoder(true, &refused);
  unsigned named = 0;
  unsigned labels = 0;
  for (size_t at = 0; at < kSectorBytes; at += kFatEntryBytes) {
    FatDirEntry entry;
    const FatEntryDecoder::Result result = decoder.Feed(sector.Sub(at, kFatEntryBytes), entry);
    if (refused.skippedCount() != 0) return false;
    if (result == FatEntryDecoder::Result::End) {
      // From the end entry to the sector's end, every byte must be zero.
      for (size_t rest = at; rest < kSectorBytes; ++rest)
        if (sector.U8(rest) != 0) return false;
      break;
    }
    // Long-name parts and deleted labels count neither way; a name still open at the sector's end
    // is not dropped.
    if (result == FatEntryDecoder::Result::None) continue;
    // The two high attribute bits are never set, and a folder has one label.
    if ((sector.U8(at + 11) & 0xC0) != 0 || HoldsControlByte(sector.Bytes(at, kNameBytes))) return false;
    if (result == FatEntryDecoder::Result::Label && ++labels > 1) return false;
    // Only Entry and Label results count; at least two are needed.
    ++named;
  }
  return named >= 2;
}

}  // namespace vorsa
