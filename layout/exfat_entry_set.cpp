/*
 * Reads exFAT directory entries. A stateful decoder assembles file entry sets, and free functions
 * decode label and bitmap entries and judge whether a sector looks like an exFAT directory. Feed
 * takes one 32-byte entry at a time: a file entry starts a set through Start, each following
 * secondary goes to TakeSecondary, and the last expected secondary triggers Complete, which fills
 * `out` and returns FileSet. An entry that breaks the set's order ends it through Drop, which
 * reports the damage when diagnostics are attached. Deleted sets are assembled as well and marked
 * `deleted`.
 */
#include "layout/exfat_entry_set.h"

#include <algorithm>

#include "foundation/utf16.h"
#include "layout/fat_directory.h"

namespace vorsa {
namespace {

constexpr uint8_t kEndOfDirectory = 0x00;
constexpr uint8_t kInUse = 0x80;
constexpr uint8_t kSecondary = 0x40;
constexpr uint8_t kFileCode = 0x05;         // 0x85 / 0x05
constexpr uint8_t kStreamCode = 0x40;       // 0xC0 / 0x40
constexpr uint8_t kNameCode = 0x41;         // 0xC1 / 0x41
constexpr uint8_t kVendorExtension = 0x60;  // 0xE0 / 0x60
constexpr uint8_t kVendorAllocation = 0x61; // 0xE1 / 0x61
constexpr uint8_t kLabel = kExfatLabelEntry;
constexpr uint8_t kBitmap = 0x81;
constexpr uint8_t kUpcase = 0x82;
constexpr size_t kNameUnitsPerEntry = 15;
constexpr size_t kLabelUnits = 15;  // what the entry has room for
constexpr size_t kLongestLabel = 11;  // what the format allows
constexpr unsigned kSectorEntries = 16;
// A file set holds a stream extension and at least one name entry.
constexpr uint8_t kFewestSecondaries = 2;

// Rotates the 16-bit sum right by one bit, then adds the byte.
uint16_t ChecksumStep(uint16_t sum, uint8_t byte) {
  return static_cast<uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + byte);
}

// The checksum of one entry as it was written: every type byte still in use.
uint16_t AddToChecksum(uint16_t sum, const ByteView& entry, bool primary) {
  // The primary's checksum field (bytes 2 and 3) is left out of its own sum, and the in-use bit is
  // forced on so deleted entries sum as they were written.
  for (size_t i = 0; i < kExfatEntryBytes; ++i) {
    if (primary && (i == 2 || i == 3)) continue;
    sum = ChecksumStep(sum, i == 0 ? static_cast<uint8_t>(entry.U8(0) | kInUse) : entry.U8(i));
  }
  return sum;
}

PackedTime ExfatTime(uint32_t stamp) {
  return DosTime(static_cast<uint16_t>(stamp >> 16), static_cast<uint16_t>(stamp & 0xFFFF));
}

// A label entry, in use or not: a count that fits, that many non-zero
// characters and zeros after them.
bool IsLabelEntry(const ByteView& entry) {
  const uint8_t count = entry.U8(1);
  if (count > kLabelUnits) return false;
  for (size_t i = 0; i < count; ++i)
    if (entry.U16(2 + 2 * i) == 0) return false;
  for (size_t i = 2 + 2 * size_t{count}; i < kExfatEntryBytes; ++i)
    if (entry.U8(i) != 0) return false;
  return true;
}

}  // namespace

ExfatEntrySetDecoder::Result ExfatEntrySetDecoder::Feed(const ByteView& entry, ExfatFileSet& out) {
  // A short entry is passed over rather than ending the directory.
  if (!entry.Has(0, kExfatEntryBytes)) return Result::None;
  const uint8_t type = entry.U8(0);
  if (type == kEndOfDirectory) {
    if (inSet_) Drop("secondary count", "the directory ends inside the set");
    return Result::End;
  }
  if (inSet_) {
    if ((type & kSecondary) != 0) return TakeSecondary(entry, out);
    // A primary that arrives early ends the current set, and control falls through so that it may
    // start a new one.
    Drop("secondary count", "a primary entry comes before the set's last secondary");
  }
  // Only file entries, in use or deleted, start a set; labels, bitmaps and other primaries pass
  // without effect.
  if ((type & ~kInUse) == kFileCode) Start(entry);
  return Result::None;
}

void ExfatEntrySetDecoder::Start(const ByteView& entry) {
  const uint8_t secondaries = entry.U8(1);
  set_ = ExfatFileSet{};
  set_.deviceOffset = entry.origin();
  // A set with too few secondaries is reported and never entered, so the secondaries after it are
  // passed over by Feed as strays.
  if (secondaries < kFewestSecondaries) {
    if (diagnostics_ != nullptr)
      diagnostics_->Skip(Damage{"exFAT file entry set", set_.deviceOffset, 1, "secondary count", "below 2"});
    return;
  }
  inSet_ = true;
  sawStream_ = false;
  mixed_ = false;
  remaining_ = secondaries;
  nameLength_ = 0;
  name_.clear();
  storedChecksum_ = entry.U16(2);
  checksum_ = AddToChecksum(0, entry, true);
  // The set's deleted state comes from its file entry; secondaries that disagree set `mixed_` in
  // TakeSecondary.
  set_.deleted = (entry.U8(0) & kInUse) == 0;
  set_.attributes = entry.U16(4);
  set_.created = ExfatTime(entry.U32(8));
  set_.modified = ExfatTime(entry.U32(12));
}

ExfatEntrySetDecoder::Result ExfatEntrySetDecoder::TakeSecondary(const ByteView& entry, ExfatFileSet& out) {
  const uint8_t type = entry.U8(0);
  const uint8_t code = type & ~kInUse;
  checksum_ = AddToChecksum(checksum_, entry, false);
  if (((type & kInUse) == 0) != set_.deleted) mixed_ = true;
  // The stream extension must be the first secondary; it gives the name length, the flags, the
  // first cluster and both sizes.
  if (!sawStream_) {
    if (code != kStreamCode) {
      Drop("secondary count", "the first secondary is not a stream extension");
      return Result::None;
    }
    sawStream_ = true;
    set_.streamFlags = entry.U8(1);
    nameLength_ = entry.U8(3);
    set_.validDataLength = entry.U64(8);
    set_.firstCluster = entry.U32(20);
    set_.dataLength = entry.U64(24);
  } else if (code == kNameCode) {
    // Each name entry adds up to 15 units, capped at kMaxNameUnits, so a set with many secondaries
    // cannot grow the name without bound.
    for (size_t i = 0; i < kNameUnitsPerEntry && name_.size() < kMaxNameUnits; ++i) name_.push_back(entry.U16(2 + 2 * i));
  }
  // Any other secondary (vendor extensions and allocations) belongs to the
  // set without adding to what is read of it.
  return --remaining_ == 0 ? Complete(out) : Result::None;
}

ExfatEntrySetDecoder::Result ExfatEntrySetDecoder::Complete(ExfatFileSet& out) {
  inSet_ = false;
  // The stream gives the name's length; without it the name ends at its
  // first zero character.
  size_t units = nameLength_ != 0 ? std::min<size_t>(nameLength_, name_.size()) : name_.size();
  units = static_cast<size_t>(std::find(name_.begin(), name_.begin() + static_cast<std::ptrdiff_t>(units), uint16_t{0}) -
                              name_.begin());
  set_.name = Utf16ToUtf8(std::span<const uint16_t>(name_).first(units));
  if (set_.name.empty()) {
    if (diagnostics_ != nullptr) diagnostics_->Skip(Damage{"exFAT file entry set", set_.deviceOffset, 0, "name", "empty"});
    return Result::None;
  }
  // The stored checksum is compared only when the set mixes in-use and deleted entries; a set
  // whose entries are all in use or all deleted is accepted without it.
  if (mixed_ && checksum_ != storedChecksum_) {
    if (diagnostics_ != nullptr)
      diagnostics_->Skip(Damage{"exFAT file entry set", set_.deviceOffset, 2, "set checksum",
                        "entries in use and deleted that do not belong together"});
    return Result::None;
  }
  out = std::move(set_);
  return Result::FileSet;
}

// The damage is reported at the offset of the set's file entry.
void ExfatEntrySetDecoder::Drop(std::string_view field, std::string_view reason) {
  inSet_ = false;
  if (diagnostics_ != nullptr)
    diagnostics_->Skip(Damage{"exFAT file entry set", set_.deviceOffset, 1, std::string(field), std::string(reason)});
}

std::optional<std::string> DecodeExfatLabel(const ByteView& entry) {
  // The entry has room for 15 units, but counts above the 11 the format allows are refused.
  if (entry.U8(0) != kLabel || !IsLabelEntry(entry) || entry.U8(1) > kLongestLabel) return std::nullopt;
  // Only the counted units are decoded; IsLabelEntry has already checked that zeros fill the rest.
  return Utf16LeToUtf8(entry.Bytes(2, size_t{entry.U8(1)} * 2));
}

std::optional<ExfatBitmapEntry> DecodeExfatBitmapEntry(const ByteView& entry) {
  // Only the in-use bitmap type is accepted; bit 0 of the flags byte picks which bitmap this is.
  if (entry.U8(0) != kBitmap || !entry.Has(0, kExfatEntryBytes)) return std::nullopt;
  return ExfatBitmapEntry{(entry.U8(1) & 1) != 0, entry.U32(20), entry.U64(24)};
}

// Runs a small state machine over the sector's 16 entries from `startEntry`: Idle takes a label or
// file entry, Stream waits for the stream extension, and Names counts the remaining secondaries
// down to the set's end. Any other type, or a file entry out of order, rejects the sector, and an
// end-of-directory entry stops the scan.
bool IsExfatDirectorySector(const ByteView& sector, unsigned startEntry) {
  enum class State { Idle, Stream, Names } state = State::Idle;
  unsigned remaining = 0;
  unsigned sets = 0;
  for (unsigned i = startEntry; i < kSectorEntries; ++i) {
    const ByteView entry = sector.Sub(size_t{i} * kExfatEntryBytes, kExfatEntryBytes);
    if (entry.empty()) return false;
    const uint8_t type = entry.U8(0);
    if (type == kEndOfDirectory) break;
    switch (type & ~kInUse) {
      case kLabel & ~kInUse:
        if (state != State::Idle || !IsLabelEntry(entry)) return false;
        break;
      case kFileCode:
        if (state != State::Idle) return false;
        remaining = entry.U8(1);
        if (remaining < kFewestSecondaries) return false;
        state = State::Stream;
        break;
      case kStreamCode:
        if (state == State::Names) return false;
        // In Idle, a stream extension passes without a change of state, and so do name and vendor
        // entries, which fall through the next case.
        if (state == State::Stream) {
          --remaining;
          state = State::Names;
        }
        break;
      case kNameCode:
      case kVendorExtension:
      case kVendorAllocation:
        if (state == State::Stream) return false;
        if (state == State::Names && --remaining == 0) {
          ++sets;
          state = State::Idle;
        }
        break;
      default: return false;
    }
  }
  // At least one set must end inside the sector; a sector holding only labels or partial sets
  // fails.
  return sets > 0;
}

// Expects the root's usual first three entries, a label (in use or not), the allocation bitmap and
// the up-case table, followed from entry 3 by at least one complete file set.
bool LooksLikeExfatRootSector(const ByteView& sector) {
  const uint8_t label = sector.U8(0);
  return (label == kLabel || label == (kLabel & ~kInUse)) && IsLabelEntry(sector.Sub(0, kExfatEntryBytes)) &&
         sector.U8(32) == kBitmap && sector.U8(64) == kUpcase && IsExfatDirectorySector(sector, 3);
}

}  // namespace vorsa
