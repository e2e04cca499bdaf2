/*
 * Implements the NodeTable operations that touch its shared stores: names and data-extent bytes
 * live in two byte arenas addressed by offsets kept in each node, and child lists live in one list
 * store. Setters add fresh copies and leave the old bytes behind. PackChildren and PackStrings
 * later rebuild the stores from the valid nodes only, and each does nothing unless enough space is
 * wasted.
 */
#include "foundation/file_node.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vorsa {
namespace {

constexpr size_t kLongestName = UINT16_MAX;

// A name cut to `kLongestName` bytes, not inside a UTF-8 sequence.
std::string_view CutName(std::string_view name) {
  if (name.size() <= kLongestName) return name;
  size_t end = kLongestName;
  while (end > 0 && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

}  // namespace

void NodeTable::SetName(FileNode& node, std::string_view name) {
  name = CutName(name);
  node.nameAt = names_.Add(name);
  // When Add returns offset 0 the length is zeroed too, so a node's name offset and length agree
  // on holding no name.
  node.nameBytes = node.nameAt == 0 ? 0 : static_cast<uint16_t>(name.size());
}

std::span<const uint8_t> NodeTable::DataExtents(const FileNode& node) const {
  if (node.dataAt == 0) return {};
  uint32_t length;
  std::memcpy(&length, data_.At(node.dataAt), sizeof length);
  return std::span(data_.At(node.dataAt) + sizeof length, length);
}

void NodeTable::SetDataExtents(FileNode& node, std::span<const uint8_t> bytes) {
  node.dataAt = 0;
  // Empty or over-long input leaves dataAt 0, meaning no extents; the limit keeps the length plus
  // its 4-byte prefix within 32 bits.
  if (bytes.empty() || bytes.size() > UINT32_MAX - sizeof(uint32_t)) return;
  std::vector<uint8_t> piece(sizeof(uint32_t) + bytes.size());
  const auto length = static_cast<uint32_t>(bytes.size());
  std::memcpy(piece.data(), &length, sizeof length);
  std::memcpy(piece.data() + sizeof length, bytes.data(), bytes.size());
  node.dataAt = data_.Add(piece);
}

NodeValue NodeTable::ValueOf(const FileNode& node) const {
  NodeValue value;
  static_cast<FileNode&>(value) = node;
  value.name = Name(node);
  const std::span<const uint8_t> data = DataExtents(node);
  value.dataExtents.assign(data.begin(), data.end());
  return value;
}

void NodeTable::CopyStrings(FileNode& node, const NodeTable& from) {
  SetName(node, from.Name(node));
  SetDataExtents(node, from.DataExtents(node));
}

void NodeTable::RemoveChild(FileNode& folder, uint32_t childId) {
  const std::span<const uint32_t> listed = Children(folder);
  std::vector<uint32_t> kept;
  kept.reserve(listed.size());
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(kept), [&](uint32_t id) { return id != childId; });
  if (kept.size() != listed.size()) SetChildren(folder, kept);
}

void NodeTable::ClearChildren(size_t words) {
  children_.Clear(words);
  // Stops below both nodeCount and the slot count; Peek is used rather than Find, so freed slots
  // drop stale list handles as well.
  const uint32_t end = std::min(nodeCount, capacity());
  for (uint32_t id = 1; id < end; ++id)
    if (FileNode* node = nodes_.Peek(id)) node->children = {};
}

void NodeTable::PackChildren() {
  if (children_.unused() <= children_.words() / 2) return;
  ChildLists packed;
  const uint32_t end = std::min(nodeCount, capacity());
  for (uint32_t id = 1; id < end; ++id) {
    FileNode* node = Find(id);
    if (!node) continue;
    ChildLists::List list;
    if (!packed.Assign(list, children_.Of(node->children))) return;  // out of memory: keep the lists as they are
    node->children = list;
  }
  children_ = std::move(packed);
}

void NodeTable::PackStrings() {
  const uint32_t end = std::min(nodeCount, capacity());
  size_t nameBytes = 0;
  size_t dataBytes = 0;
  for (uint32_t id = 1; id < end; ++id)
    if (const FileNode* node = Find(id)) {
      nameBytes += node->nameBytes;
      dataBytes += DataExtents(*node).size() + (node->dataAt != 0 ? sizeof(uint32_t) : 0);
    }
  // Skips only when waste in both stores is at most a quarter; names using 1000 bytes with 800
  // live leave 200 wasted, under 250, so those names alone would not trigger a pack.
  if (names_.used() - nameBytes <= names_.used() / 4 && data_.used() - dataBytes <= data_.used() / 4) return;
  NodeTable packed;
  for (uint32_t id = 1; id < end; ++id)
    if (FileNode* node = Find(id)) packed.CopyStrings(*node, *this);
  names_ = std::move(packed.names_);
  data_ = std::move(packed.data_);
}

size_t NodeTable::MemoryBytes() const {
  return nodes_.BlockCount() * BlockArray<FileNode>::kBlockSize * sizeof(FileNode) + names_.reserved() +
         data_.reserved() + children_.words() * sizeof(uint32_t);
}

}  // namespace vorsa
