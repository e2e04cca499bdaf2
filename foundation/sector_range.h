// A run of sectors on a device: its first sector and how many follow.
//
// Starts and lengths come from partition tables, boot sectors, run lists and
// the user; their sum may wrap around 64 bits. A range is checked once, when
// it is made, so that its end and the byte offset of every sector in it fit
// in 64 bits; code that holds one computes ends, last sectors and byte
// offsets without guards of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vorsa {

// Sectors are 512 bytes everywhere, addressed by absolute 64-bit numbers.
constexpr uint32_t kSectorSize = 512;

class SectorRange {
 public:
  // No range ends beyond this sector: the byte offset of its end still fits.
  static constexpr uint64_t kSectorLimit = UINT64_MAX / kSectorSize;

  // The empty range at sector 0.
  constexpr SectorRange() = default;

  // `count` sectors from `first`; nothing when the end would pass the limit.
  static constexpr std::optional<SectorRange> Of(uint64_t first, uint64_t count) {
    if (first > kSectorLimit || count > kSectorLimit - first) return std::nullopt;
    return SectorRange(first, first + count);
  }
  // The sectors from `first` up to, not including, `end`; nothing when `end`
  // lies before `first` or past the limit.
  static constexpr std::optional<SectorRange> Between(uint64_t first, uint64_t end) {
    if (end < first || end > kSectorLimit) return std::nullopt;
    return SectorRange(first, end);
  }
  // `count` sectors from `first`, cut short at the limit (empty when `first`
  // lies past it). For lengths that only bound what may be read, such as a
  // device record's size or a priority range running to "the end".
  static constexpr SectorRange Clamped(uint64_t first, uint64_t count) {
    if (first > kSectorLimit) return SectorRange(kSectorLimit, kSectorLimit);
    return SectorRange(first, first + std::min(count, kSectorLimit - first));
  }

  constexpr uint64_t first() const { return first_; }
  constexpr uint64_t count() const { return end_ - first_; }
  // One past the last sector.
  constexpr uint64_t end() const { return end_; }
  constexpr bool empty() const { return end_ == first_; }
  // The last sector; only for a range that is not empty.
  constexpr uint64_t last() const { return end_ - 1; }
  constexpr uint64_t firstByte() const { return first_ * kSectorSize; }
  constexpr uint64_t byteCount() const { return count() * kSectorSize; }

  constexpr bool Contains(uint64_t sector) const { return sector >= first_ && sector < end_; }
  // Every sector of `inner` lies in this range; an empty one when it sits
  // inside or at either end.
  constexpr bool Contains(const SectorRange& inner) const { return inner.first_ >= first_ && inner.end_ <= end_; }
  // The two share at least one sector.
  constexpr bool Overlaps(const SectorRange& other) const {
    return std::max(first_, other.first_) < std::min(end_, other.end_);
  }
  // The sectors both share; empty when they share none.
  constexpr SectorRange Clip(const SectorRange& other) const {
    const uint64_t first = std::max(first_, other.first_);
    return SectorRange(first, std::max(first, std::min(end_, other.end_)));
  }
  // `count` sectors from `offset` sectors into this range, when they lie
  // wholly inside it: a volume's own sector numbers made absolute.
  constexpr std::optional<SectorRange> Sub(uint64_t offset, uint64_t count) const {
    if (offset > this->count() || count > this->count() - offset) return std::nullopt;
    return SectorRange(first_ + offset, first_ + offset + count);
  }

  friend constexpr bool operator==(const SectorRange&, const SectorRange&) = default;

 private:
  constexpr SectorRange(uint64_t first, uint64_t end) : first_(first), end_(end) {}

  uint64_t first_ = 0;
  uint64_t end_ = 0;
};

}  // namespace vorsa
