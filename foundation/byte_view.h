// Bounded access to bytes read from a device or a file.
//
// Everything that comes off a disk is hostile, so every field is read through
// one of two types:
//
//   ByteView    an immutable window on bytes: loads at fixed offsets that
//               never leave the window (a load outside yields 0). Cheap to
//               copy; the deep scan's tests read a few fixed offsets of every
//               sector with it, so every load is inline.
//   ByteCursor  what a decoder owns while it reads one structure: a view, a
//               position and a sticky error that remembers the first field
//               that did not fit (its name and its offset), so the decoder
//               checks ok() once per structure instead of once per field.
//
// A view keeps its origin: the offset of its first byte from the start of
// the outermost thing it was cut from (a record, a chunk, a device). A
// sub-view of an attribute inside a record therefore still knows where its
// bytes lie, and an error inside it can be placed on the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vorsa {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const void* data, size_t size, uint64_t origin = 0)
      : data_(static_cast<const uint8_t*>(data)), size_(size), origin_(origin) {}
  explicit ByteView(std::span<const uint8_t> bytes, uint64_t origin = 0) : ByteView(bytes.data(), bytes.size(), origin) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return data_; }
  // Offset of byte 0 of this view from the start of the outermost structure.
  uint64_t origin() const { return origin_; }

  // True when [offset, offset + length) lies inside the view.
  bool Has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

  // Little-endian loads; 0 when the field does not lie wholly inside.
  uint8_t U8(size_t offset) const { return static_cast<uint8_t>(Le(offset, 1)); }
  uint16_t U16(size_t offset) const { return static_cast<uint16_t>(Le(offset, 2)); }
  uint32_t U24(size_t offset) const { return static_cast<uint32_t>(Le(offset, 3)); }
  uint32_t U32(size_t offset) const { return static_cast<uint32_t>(Le(offset, 4)); }
  uint64_t U48(size_t offset) const { return Le(offset, 6); }
  uint64_t U64(size_t offset) const { return Le(offset, 8); }
  // Unsigned and sign-extended little-endian values of 1 to 8 bytes (NTFS run
  // lists store lengths and offsets in as few bytes as they need).
  uint64_t Uint(size_t offset, size_t width) const { return width >= 1 && width <= 8 ? Le(offset, width) : 0; }
  int64_t Sint(size_t offset, size_t width) const {
    if (width < 1 || width > 8 || !Has(offset, width)) return 0;
    const uint64_t raw = Le(offset, width);
    const unsigned unused = static_cast<unsigned>(64 - 8 * width);
    return static_cast<int64_t>(raw << unused) >> unused;
  }

  // Big-endian loads (MP4, JPEG, TIFF in Motorola order, MPEG-TS, GPT's GUID
  // halves are mixed and decoded by their owners).
  uint16_t Be16(size_t offset) const { return static_cast<uint16_t>(Be(offset, 2)); }
  uint32_t Be24(size_t offset) const { return static_cast<uint32_t>(Be(offset, 3)); }
  uint32_t Be32(size_t offset) const { return static_cast<uint32_t>(Be(offset, 4)); }
  uint64_t Be64(size_t offset) const { return Be(offset, 8); }

  // True when the bytes at `offset` are exactly `magic` (magic numbers,
  // signatures, fixed names such as "NTFS    " or "FAT32").
  bool Matches(size_t offset, std::string_view magic) const {
    return Has(offset, magic.size()) && std::memcmp(data_ + offset, magic.data(), magic.size()) == 0;
  }
  bool Matches(size_t offset, std::span<const uint8_t> magic) const {
    return Has(offset, magic.size()) && std::memcmp(data_ + offset, magic.data(), magic.size()) == 0;
  }

  // The bytes [offset, offset + length), or an empty span when they do not
  // all lie inside.
  std::span<const uint8_t> Bytes(size_t offset, size_t length) const {
    if (!Has(offset, length)) return {};
    return {data_ + offset, length};
  }

  // A view limited to [offset, offset + length), with its origin kept: a
  // child structure is decoded from its own bytes only. Out of range gives an
  // empty view (whose every load is 0); ByteCursor::Sub records the failure.
  ByteView Sub(size_t offset, size_t length) const {
    if (!Has(offset, length)) return ByteView(nullptr, 0, origin_ + offset);
    return ByteView(data_ + offset, length, origin_ + offset);
  }
  // Everything from `offset` to the end (empty when offset is past it).
  ByteView From(size_t offset) const { return offset <= size_ ? Sub(offset, size_ - offset) : Sub(offset, 0); }

 private:
  uint64_t Le(size_t offset, size_t width) const {
    if (!Has(offset, width)) return 0;
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | data_[offset + i];
    return value;
  }
  uint64_t Be(size_t offset, size_t width) const {
    if (!Has(offset, width)) return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | data_[offset + i];
    return value;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint64_t origin_ = 0;
};

// The first field that did not fit in its structure.
struct ReadFault {
  std::string_view field;  // a name given by the decoder; empty while nothing failed
  uint64_t offset = 0;     // of the field, from the view's origin (so from the outermost start)
  size_t width = 0;
};

// A decoder's position in one structure, and its sticky error.
//
// Reads at fixed offsets (At...) and reads that advance the position (the
// plain names) both record the first failure; after it every read still
// returns 0 outside and real values inside, and the fault stays the first.
class ByteCursor {
 public:
  explicit ByteCursor(ByteView view, size_t position = 0) : view_(view), position_(position) {}

  const ByteView& view() const { return view_; }
  size_t position() const { return position_; }
  size_t Remaining() const { return position_ <= view_.size() ? view_.size() - position_ : 0; }
  bool ok() const { return !failed_; }
  const ReadFault& fault() const { return fault_; }

  // Moves to `position`; a position past the end fails.
  void Seek(size_t position, std::string_view field) {
    if (position > view_.size()) Fail(field, position, 0);
    position_ = position;
  }
  void Skip(size_t bytes, std::string_view field) {
    if (bytes > Remaining()) Fail(field, position_, bytes);
    position_ = bytes > Remaining() ? view_.size() : position_ + bytes;
  }

  // Fixed-offset reads.
  uint8_t U8At(size_t offset, std::string_view field) { return Check(offset, 1, field) ? view_.U8(offset) : 0; }
  uint16_t U16At(size_t offset, std::string_view field) { return Check(offset, 2, field) ? view_.U16(offset) : 0; }
  uint32_t U24At(size_t offset, std::string_view field) { return Check(offset, 3, field) ? view_.U24(offset) : 0; }
  uint32_t U32At(size_t offset, std::string_view field) { return Check(offset, 4, field) ? view_.U32(offset) : 0; }
  uint64_t U48At(size_t offset, std::string_view field) { return Check(offset, 6, field) ? view_.U48(offset) : 0; }
  uint64_t U64At(size_t offset, std::string_view field) { return Check(offset, 8, field) ? view_.U64(offset) : 0; }
  uint16_t Be16At(size_t offset, std::string_view field) { return Check(offset, 2, field) ? view_.Be16(offset) : 0; }
  uint32_t Be32At(size_t offset, std::string_view field) { return Check(offset, 4, field) ? view_.Be32(offset) : 0; }
  uint64_t Be64At(size_t offset, std::string_view field) { return Check(offset, 8, field) ? view_.Be64(offset) : 0; }
  std::span<const uint8_t> BytesAt(size_t offset, size_t length, std::string_view field) {
    return Check(offset, length, field) ? view_.Bytes(offset, length) : std::span<const uint8_t>{};
  }
  ByteView SubAt(size_t offset, size_t length, std::string_view field) {
    Check(offset, length, field);
    return view_.Sub(offset, length);
  }

  // Reads that advance the position by the field's width.
  uint8_t U8(std::string_view field) { return static_cast<uint8_t>(NextLe(1, field)); }
  uint16_t U16(std::string_view field) { return static_cast<uint16_t>(NextLe(2, field)); }
  uint32_t U24(std::string_view field) { return static_cast<uint32_t>(NextLe(3, field)); }
  uint32_t U32(std::string_view field) { return static_cast<uint32_t>(NextLe(4, field)); }
  uint64_t U48(std::string_view field) { return NextLe(6, field); }
  uint64_t U64(std::string_view field) { return NextLe(8, field); }
  uint64_t Uint(size_t width, std::string_view field) {
    const uint64_t value = Check(position_, width, field) ? view_.Uint(position_, width) : 0;
    Advance(width);
    return value;
  }
  int64_t Sint(size_t width, std::string_view field) {
    const int64_t value = Check(position_, width, field) ? view_.Sint(position_, width) : 0;
    Advance(width);
    return value;
  }
  uint16_t Be16(std::string_view field) { return static_cast<uint16_t>(NextBe(2, field)); }
  uint32_t Be32(std::string_view field) { return static_cast<uint32_t>(NextBe(4, field)); }
  uint64_t Be64(std::string_view field) { return NextBe(8, field); }
  std::span<const uint8_t> Bytes(size_t length, std::string_view field) {
    const auto bytes = BytesAt(position_, length, field);
    Advance(length);
    return bytes;
  }
  // The next `length` bytes as a child view (its origin kept); the position
  // moves past them.
  ByteView Sub(size_t length, std::string_view field) {
    const ByteView child = SubAt(position_, length, field);
    Advance(length);
    return child;
  }

  // Records a failure found by the decoder itself (a length that does not
  // cover its own header, say) in the same place as a read that did not fit.
  void Fail(std::string_view field, size_t offset, size_t width) {
    if (!failed_) fault_ = ReadFault{field, view_.origin() + offset, width};
    failed_ = true;
  }

 private:
  bool Check(size_t offset, size_t width, std::string_view field) {
    if (view_.Has(offset, width)) return true;
    Fail(field, offset, width);
    return false;
  }
  void Advance(size_t width) { position_ = width <= Remaining() ? position_ + width : view_.size(); }
  uint64_t NextLe(size_t width, std::string_view field) {
    const uint64_t value = Check(position_, width, field) ? view_.Uint(position_, width) : 0;
    Advance(width);
    return value;
  }
  uint64_t NextBe(size_t width, std::string_view field) {
    uint64_t value = 0;
    if (Check(position_, width, field))
      for (size_t i = 0; i < width; ++i) value = (value << 8) | view_.U8(position_ + i);
    Advance(width);
    return value;
  }

  ByteView view_;
  size_t position_ = 0;
  ReadFault fault_;
  bool failed_ = false;
};

// Bounded stores for the formats the program writes itself (chunk trailers,
// extents, saved scans, maps): a store that would not fit writes nothing and
// returns false.
class ByteStore {
 public:
  ByteStore(void* data, size_t size) : data_(static_cast<uint8_t*>(data)), size_(size) {}
  explicit ByteStore(std::span<uint8_t> bytes) : ByteStore(bytes.data(), bytes.size()) {}

  size_t size() const { return size_; }
  bool Le16(size_t offset, uint16_t value) { return Le(offset, value, 2); }
  bool Le32(size_t offset, uint32_t value) { return Le(offset, value, 4); }
  bool Le64(size_t offset, uint64_t value) { return Le(offset, value, 8); }
  bool Be16(size_t offset, uint16_t value) { return Be(offset, value, 2); }
  bool Be32(size_t offset, uint32_t value) { return Be(offset, value, 4); }
  bool Be64(size_t offset, uint64_t value) { return Be(offset, value, 8); }
  bool Put(size_t offset, std::span<const uint8_t> bytes) {
    if (!Fits(offset, bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(data_ + offset, bytes.data(), bytes.size());
    return true;
  }

 private:
  bool Fits(size_t offset, size_t width) const { return offset <= size_ && width <= size_ - offset; }
  bool Le(size_t offset, uint64_t value, size_t width) {
    if (!Fits(offset, width)) return false;
    for (size_t i = 0; i < width; ++i) data_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
  }
  bool Be(size_t offset, uint64_t value, size_t width) {
    if (!Fits(offset, width)) return false;
    for (size_t i = 0; i < width; ++i) data_[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    return true;
  }

  uint8_t* data_;
  size_t size_;
};

}  // namespace vorsa
