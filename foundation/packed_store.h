// The storage behind a node table: records in fixed blocks, and the bytes
// and id lists of every record packed into shared arrays, so that a million
// found files cost a few allocations instead of three each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vorsa {

// Records of type T by index, in blocks of 2^14 that are made when a slot in
// them is first written and never move: growing copies nothing, a pointer to
// a record stays good until its block is dropped (Trim), and a sparse range
// of indexes costs only the blocks it touches.
template <typename T>
class BlockArray {
 public:
  static constexpr uint32_t kBlockShift = 14;
  static constexpr uint32_t kBlockSize = 1u << kBlockShift;

  // Slots [0, size) may be addressed. Slots given up by shrinking are
  // cleared, so that growing again finds them as new.
  uint32_t size() const { return size_; }
  void Resize(uint32_t size) {
    const uint32_t old = size_;
    size_ = size;
    blocks_.resize((static_cast<size_t>(size) + kBlockSize - 1) >> kBlockShift);
    for (uint32_t i = size; i < old && (i & (kBlockSize - 1)) != 0; ++i)
      if (T* slot = Peek(i)) *slot = T{};
  }

  // The record in slot `i`, or null when its block was never written.
  const T* Peek(uint32_t i) const {
    const auto& block = blocks_[i >> kBlockShift];
    return block ? &block[i & (kBlockSize - 1)] : nullptr;
  }
  T* Peek(uint32_t i) {
    auto& block = blocks_[i >> kBlockShift];
    return block ? &block[i & (kBlockSize - 1)] : nullptr;
  }
  // The record in slot `i`, its block made (value-initialised) when missing.
  T& Slot(uint32_t i) {
    auto& block = blocks_[i >> kBlockShift];
    if (!block) block = std::make_unique<T[]>(kBlockSize);
    return block[i & (kBlockSize - 1)];
  }

  size_t BlockCount() const {
    size_t made = 0;
    for (const auto& block : blocks_) made += block != nullptr;
    return made;
  }

 private:
  uint32_t size_ = 0;
  std::vector<std::unique_ptr<T[]>> blocks_;
};

// Bytes appended and never moved, in blocks of 1 MiB (a larger piece gets a
// block of its own). A piece is addressed by a 32-bit position: its block
// in the high bits, its offset in the low 20. Position 0 is never handed out.
class ByteArena {
 public:
  static constexpr uint32_t kOffsetBits = 20;
  static constexpr size_t kBlockBytes = size_t{1} << kOffsetBits;

  // Where `bytes` now lie; 0 when the arena is full (4096 blocks).
  uint32_t Add(std::span<const uint8_t> bytes);
  uint32_t Add(std::string_view text) {
    return Add(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // The `length` bytes at `position`.
  const uint8_t* At(uint32_t position) const {
    return blocks_[position >> kOffsetBits].get() + (position & (kBlockBytes - 1));
  }
  std::string_view Text(uint32_t position, size_t length) const {
    return length == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(At(position)), length);
  }

  // Bytes handed out, and bytes the blocks take.
  size_t used() const { return used_; }
  size_t reserved() const { return reserved_; }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t fill_ = kBlockBytes;  // bytes used in the last block of the standard size
  size_t used_ = 0;
  size_t reserved_ = 0;
  uint32_t lastStandard_ = 0;  // that block
};

// The child lists of one tree, packed into one array. Each list is a run of
// ids behind a word that holds how many it has room for; a list that
// outgrows its room moves to the end with half as much again, and what it
// left behind stays unused until the lists are packed afresh (Pack).
class ChildLists {
 public:
  // Where a node's list lies; `at` 0 is the empty list.
  struct List {
    uint32_t at = 0;
    uint32_t count = 0;
  };

  std::span<const uint32_t> Of(const List& list) const {
    return list.count == 0 ? std::span<const uint32_t>() : std::span(ids_.data() + list.at, list.count);
  }
  // Appends `id`; false when memory runs out.
  bool Append(List& list, uint32_t id);
  // Replaces the list with `ids`, which may be a part of it.
  bool Assign(List& list, std::span<const uint32_t> ids);
  // Gives the list room for `count` ids (for rebuilding every list at once).
  bool Reserve(List& list, uint32_t count);
  // Forgets every list, keeping room for `words` more ids and list heads;
  // the holders' List values must be reset too.
  void Clear(size_t words = 0);
  // Ids stored in lists that are no longer in use.
  size_t unused() const { return unused_; }
  size_t words() const { return ids_.size(); }

 private:
  bool Place(List& list, uint32_t room);
  std::vector<uint32_t> ids_;
  size_t unused_ = 0;
};

}  // namespace vorsa
