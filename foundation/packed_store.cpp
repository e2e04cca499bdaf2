/*
 * Implements the two packed stores. ByteArena copies pieces into 1 MiB blocks that never move and
 * names each piece by its block index shifted left 20 bits plus its offset; a piece larger than a
 * quarter block gets a block of its own. ChildLists keeps every list in one uint32 vector, each
 * run after a word holding its room; a list that outgrows it is copied to the end, and the run it
 * left is counted as unused.
 */
#include "foundation/packed_store.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorsa {
namespace {

// 32 - 20 = 12 bits of block index, so 4096 blocks.
constexpr size_t kMaxBlocks = size_t{1} << (32 - ByteArena::kOffsetBits);
constexpr uint32_t kFirstListRoom = 4;

}  // namespace

uint32_t ByteArena::Add(std::span<const uint8_t> bytes) {
  // An empty piece gets 0, just like a full arena.
  if (bytes.empty()) return 0;
  const size_t need = bytes.size();
  // Block 0 is a standard block whose first byte is never handed out, so
  // that no piece lies at position 0.
  if (blocks_.empty()) {
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes));
    reserved_ += kBlockBytes;
    lastStandard_ = 0;
    fill_ = 1;
  }
  uint32_t position;
  // Over 256 KiB: the piece starts at offset 0 of its own block, and fill_ and lastStandard_ stay
  // as they are, so small pieces keep filling the standard block.
  if (need > kBlockBytes / 4) {
    if (blocks_.size() >= kMaxBlocks) return 0;
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(need));
    reserved_ += need;
    position = static_cast<uint32_t>((blocks_.size() - 1) << kOffsetBits);
    std::memcpy(blocks_.back().get(), bytes.data(), need);
  } else {
    // With fill_ at 1,000,000, a piece of 100,000 bytes would pass 1,048,576 and so starts a new
    // block.
    if (fill_ + need > kBlockBytes) {
      if (blocks_.size() >= kMaxBlocks) return 0;
      blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes));
      reserved_ += kBlockBytes;
      lastStandard_ = static_cast<uint32_t>(blocks_.size() - 1);
      fill_ = 0;
    }
    // Block 2 at fill 300 gives (2 << 20) | 300 = 2097452.
    position = static_cast<uint32_t>(lastStandard_ << kOffsetBits | fill_);
    std::memcpy(blocks_[lastStandard_].get() + fill_, bytes.data(), need);
    fill_ += need;
  }
  used_ += need;
  return position;
}

bool ChildLists::Place(List& list, uint32_t room) {
  try {
    // Word 0 is never a list's room word, so at 0 can mean empty.
    if (ids_.empty()) ids_.push_back(0);  // position 0 is the empty list
    // One word before the run holds its room.
    const size_t at = ids_.size() + 1;
    if (at + room > UINT32_MAX) return false;
    ids_.resize(at + room);
    ids_[at - 1] = room;
    std::copy_n(ids_.begin() + list.at, list.count, ids_.begin() + static_cast<ptrdiff_t>(at));
    // The old run and its room word become unused.
    if (list.at != 0) unused_ += ids_[list.at - 1] + 1;
    list.at = static_cast<uint32_t>(at);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ChildLists::Append(List& list, uint32_t id) {
  const uint32_t room = list.at == 0 ? 0 : ids_[list.at - 1];
  // Room grows 0, 4, 6, 9, 13 as appends fill it.
  if (list.count == room && !Place(list, std::max(kFirstListRoom, room + room / 2))) return false;
  ids_[list.at + list.count++] = id;
  return true;
}

bool ChildLists::Assign(List& list, std::span<const uint32_t> ids) {
  const uint32_t room = list.at == 0 ? 0 : ids_[list.at - 1];
  if (ids.size() > room) {
    // The ids may lie in this array, which placing the list can move.
    const std::vector<uint32_t> copy(ids.begin(), ids.end());
    list.count = 0;
    // With count 0, Place copies nothing; the ids come from the copy.
    if (!Place(list, static_cast<uint32_t>(copy.size()))) return false;
    std::copy(copy.begin(), copy.end(), ids_.begin() + list.at);
  } else if (!ids.empty()) {
    std::copy(ids.begin(), ids.end(), ids_.begin() + list.at);  // a part of the list moves down
  }
  list.count = static_cast<uint32_t>(ids.size());
  return true;
}

bool ChildLists::Reserve(List& list, uint32_t count) {
  const uint32_t room = list.at == 0 ? 0 : ids_[list.at - 1];
  // Places with exactly count, with no room to spare.
  return count <= room || Place(list, count);
}

void ChildLists::Clear(size_t words) {
  // Assigning {} frees the old storage before reserving anew.
  ids_ = {};
  unused_ = 0;
  try {
    ids_.reserve(words + 1);
  } catch (const std::bad_alloc&) {
    // The lists grow as they are made.
  }
}

}  // namespace vorsa
