#include "catalogue/node_table.h"

#include <algorithm>

#include "carve/file_types.h"
#include "catalogue/tree.h"
#include "foundation/byte_view.h"
#include "foundation/process.h"

namespace vorsa {
namespace {

constexpr uint32_t kMinGrowth = 1024;
constexpr uint32_t kHalfGrowthBelow = 102400;
constexpr uint32_t kLargeGrowth = 51200;
constexpr uint32_t kCompactAfterFreeIds = 5000;
constexpr uint32_t kTrimAfterSpare = 3000;
constexpr size_t kExtentBytes = 16;
// Real folder trees are far shallower; deeper ancestors of a file go uncounted.
constexpr uint32_t kMaxCountedDepth = 1024;

// The first id StoreNode hands out: ids below it belong to the fixed folders
// (root and lost files, or the category and type folders of carving), and an
// id of 0 would be an unused slot.
uint32_t FirstAssignedId(FsKind kind) {
  return kind == FsKind::FoundFiles ? kFirstCarvedFileId : kRootNodeId + 1;
}

bool IsFileKind(NodeKind kind) { return kind == NodeKind::DeletedFile || kind == NodeKind::File; }

// Counts a newly linked file in each ancestor's filesBelow. The root's own
// counter is left alone. The walk climbs at most kMaxCountedDepth folders:
// parent ids come from the disk, and a parent cycle or a crafted chain of a
// million folders must not make every store walk without end or for long.
void CountInAncestors(NodeTable& table, uint32_t parentId) {
  uint32_t current = parentId;
  for (uint32_t steps = 0; steps < kMaxCountedDepth; ++steps) {
    FileNode* node = table.Find(current);
    if (!node || node->parentId == current) return;
    ++node->filesBelow;
    if (node->parentId == kRootNodeId) return;
    current = node->parentId;
  }
}

void LinkStoredNode(NodeTable& table, uint32_t id) {
  const FileNode& node = *table.Find(id);
  const bool isFile = IsFileKind(node.kind());
  const uint32_t parentId = node.parentId;
  if (FileNode* parent = parentId != id ? table.Find(parentId) : nullptr) table.AddChild(*parent, id);
  if (!isFile) return;
  CountInAncestors(table, parentId);
  ++table.fileCount;
}

// A node linked over a valid one takes its id; the old node's entry in its
// parent's children goes, so that the parent does not list the id twice.
// Unlinked stores leave child lists to LinkTree, which rebuilds them all.
void DetachReplaced(NodeTable& table, uint32_t id) {
  const uint32_t oldParent = table.Find(id)->parentId;
  if (FileNode* parent = oldParent != id ? table.Find(oldParent) : nullptr) table.RemoveChild(*parent, id);
}

// The capacity the table grows to for `wanted` entries (0: one step), within
// the id limit and what memory allows.
bool GrowTable(NodeTable& table, uint32_t wanted) {
  const uint32_t limit = std::min(table.idLimit, MemoryEntryLimit(sizeof(FileNode)));
  const std::optional<uint32_t> capacity = GrownCapacity(wanted, table.capacity(), limit);
  if (!capacity) return false;
  table.SetCapacity(*capacity);
  return true;
}

}  // namespace

FileNode* GetNode(PartInfo& part, uint32_t id) { return part.table.Find(id); }
const FileNode* GetNode(const PartInfo& part, uint32_t id) { return part.table.Find(id); }

std::optional<uint32_t> GrownCapacity(uint32_t wanted, uint32_t capacity, uint32_t limit) {
  if (wanted != 0 && wanted < capacity) return capacity;
  if (capacity >= limit || wanted > limit) return std::nullopt;
  uint64_t grown;
  if (wanted > 0)
    grown = wanted - capacity >= kMinGrowth ? wanted : uint64_t{capacity} + kMinGrowth;
  else if (capacity == 0)
    grown = kMinGrowth;
  else
    grown = capacity < kHalfGrowthBelow ? uint64_t{capacity} + capacity / 2 : uint64_t{capacity} + kLargeGrowth;
  return static_cast<uint32_t>(std::min<uint64_t>(grown, limit));
}

uint32_t MemoryEntryLimit(size_t entryBytes) {
  static const uint64_t memoryBytes = [] {
    uint64_t totalMiB = 0;
    uint64_t availableMiB = 0;
    return MemoryMiB(&totalMiB, &availableMiB) ? totalMiB << 20 : UINT64_MAX;
  }();
  return static_cast<uint32_t>(std::min<uint64_t>(memoryBytes / 2 / entryBytes, kNodeIdCeiling));
}

void SetNodeIdLimit(PartInfo& part, uint64_t limit) {
  part.table.idLimit = static_cast<uint32_t>(std::min<uint64_t>(limit, kNodeIdCeiling));
}

bool GrowNodeTable(uint32_t wanted, PartInfo& part) { return GrowTable(part.table, wanted); }

uint32_t StoreNode(PartInfo& part, NodeValue node, bool link) {
  NodeTable& table = part.table;
  if (part.fsKind != FsKind::FoundFiles && IsFileKind(node.kind()) && !node.name.empty())
    node.typeId = static_cast<uint8_t>(TypeIdFromFileName(node.name));
  const uint32_t id = node.id != 0 ? node.id : std::max(table.nodeCount, FirstAssignedId(part.fsKind));
  if (id >= table.idLimit) return 0;
  if (id >= table.capacity() && !GrowTable(table, id + 1)) return 0;
  if (table.IsValid(id) && link) DetachReplaced(table, id);
  FileNode& slot = table.Slot(id);
  slot = static_cast<const FileNode&>(node);
  slot.id = id;
  slot.children = {};
  table.SetName(slot, node.name);
  table.SetDataExtents(slot, node.dataExtents);
  table.nodeCount = std::max(table.nodeCount, id + 1);
  if (link) LinkStoredNode(table, id);
  return id;
}

NodeValue MakeNode(uint32_t parentId, std::string name, NodeKind kind, uint32_t id) {
  NodeValue node;
  node.id = id;
  node.parentId = parentId;
  node.name = std::move(name);
  node.SetKind(kind);
  return node;
}

void MarkRecycleBin(FileNode& node) {
  node.SetKind(NodeKind::DeletedFolder);
  node.flags |= FileNode::kRecycleBin;
}

void AddChild(PartInfo& part, FileNode& folder, uint32_t childId) { part.table.AddChild(folder, childId); }

void FreeNode(FileNode& node) { node = FileNode{}; }

void ClearNodeTable(PartInfo& part) {
  part.table = NodeTable{};
  part.allocTable = {};
  part.extraTable = {};
}

void CreateRootAndLostFolders(PartInfo& part) {
  StoreNode(part, MakeNode(kRootNodeId, std::string(1, '.'), NodeKind::Folder, kRootNodeId), false);
  StoreNode(part, MakeProgramFolder(kRootNodeId, kLostNodeId, NodeKind::DeletedFolder), false);
}

void CompactNodeTable(PartInfo& part) {
  NodeTable& table = part.table;
  const uint32_t count = std::min(table.nodeCount, table.capacity());
  uint32_t valid = 0;
  for (uint32_t id = 1; id < count; ++id) valid += table.IsValid(id);

  if (count - valid > kCompactAfterFreeIds && count > kRootNodeId) {
    // Ids below the root are fixed; every other valid node moves down to the
    // first free id. References are rewritten through one map afterwards, so
    // a reference to a freed id cannot end up naming whichever node moved
    // into that slot.
    std::vector<uint32_t> moved(count, 0);
    for (uint32_t id = 0; id < kRootNodeId; ++id) moved[id] = id;
    uint32_t fill = kRootNodeId;
    for (uint32_t id = kRootNodeId; id < count; ++id) {
      if (!table.IsValid(id)) continue;
      moved[id] = fill;
      if (fill != id) {
        FileNode& from = table.Slot(id);
        table.Slot(fill) = from;
        from = FileNode{};
        table.Slot(fill).id = fill;
      }
      ++fill;
    }
    auto remap = [&](uint32_t id) { return id < count ? moved[id] : 0; };
    std::vector<uint32_t> children;
    for (uint32_t id = 1; id < fill; ++id) {
      FileNode* node = table.Find(id);
      if (!node) continue;
      node->parentId = remap(node->parentId);
      children.clear();
      for (uint32_t child : table.Children(*node))
        if (const uint32_t to = remap(child); to != 0) children.push_back(to);
      table.SetChildren(*node, children);
    }
  }

  uint32_t highest = count;
  while (highest > 0 && !table.IsValid(highest - 1)) --highest;
  table.nodeCount = highest;
  if (table.capacity() - table.nodeCount > kTrimAfterSpare) table.SetCapacity(table.nodeCount);
  table.PackChildren();
  table.PackStrings();
}

void CopyCatalogue(PartInfo& source, PartInfo& target) {
  CompactNodeTable(source);
  std::vector<uint32_t> all;
  for (uint32_t id = 1; id < source.table.nodeCount; ++id)
    if (source.table.IsValid(id)) all.push_back(id);
  CopyKeptNodes(source, all, target);
  target.table.fileCount = source.table.fileCount;
}

void CopyKeptNodes(const PartInfo& source, std::span<const uint32_t> keep, PartInfo& target) {
  const NodeTable& from = source.table;
  PartInfo copy = source.DescribeCopy();
  NodeTable& to = copy.table;
  to.idLimit = from.idLimit;
  // Kept ids move down as compacting would move them: the fixed ids stay,
  // every other one takes the next free id in order.
  std::vector<uint32_t> moved(from.nodeCount, 0);
  uint32_t next = kRootNodeId;
  for (uint32_t id : keep) {
    if (!from.IsValid(id) || moved[id] != 0) continue;
    moved[id] = id < kRootNodeId ? id : next++;
  }
  uint32_t count = 0;
  for (uint32_t id : keep)
    if (from.IsValid(id)) count = std::max(count, moved[id] + 1);
  to.SetCapacity(count);
  auto remap = [&](uint32_t id) { return id < moved.size() ? moved[id] : 0; };
  std::vector<uint32_t> children;
  for (uint32_t id : keep) {
    const FileNode* node = from.Find(id);
    if (!node) continue;
    FileNode& slot = to.Slot(moved[id]);
    if (slot.id != 0) continue;  // listed twice
    slot = *node;
    slot.id = moved[id];
    slot.parentId = remap(node->parentId) != 0 ? remap(node->parentId) : node->parentId;
    slot.children = {};
    to.CopyStrings(slot, from);
    children.clear();
    for (uint32_t child : from.Children(*node))
      if (const uint32_t kept = remap(child); kept != 0) children.push_back(kept);
    to.SetChildren(slot, children);
  }
  to.nodeCount = count;
  for (uint32_t id = 1; id < count; ++id)
    if (const FileNode* node = to.Find(id); node && IsFileKind(node->kind())) ++to.fileCount;
  copy.allocTable = source.allocTable;
  copy.extraTable = source.extraTable;
  target = std::move(copy);
}

void SetExplicitExtents(NodeValue& node, std::span<const Extent> extents) {
  node.dataExtents.assign(extents.size() * kExtentBytes, 0);
  ByteStore store(node.dataExtents);
  for (size_t i = 0; i < extents.size(); ++i) {
    store.Le64(i * kExtentBytes, extents[i].startSector);
    store.Le64(i * kExtentBytes + 8, extents[i].sectorCount);
  }
  node.dataRef = static_cast<uint32_t>(extents.size());
  node.flags |= FileNode::kExplicitExtents;
}

std::vector<Extent> ExplicitExtents(const PartInfo& part, const FileNode& node) {
  std::vector<Extent> extents;
  if (!(node.flags & FileNode::kExplicitExtents)) return extents;
  const std::span<const uint8_t> data = part.table.DataExtents(node);
  const ByteView bytes(data.data(), data.size());
  const size_t count = std::min<size_t>(node.dataRef, bytes.size() / kExtentBytes);
  extents.reserve(count);
  for (size_t i = 0; i < count; ++i)
    extents.push_back(Extent{bytes.U64(i * kExtentBytes), bytes.U64(i * kExtentBytes + 8)});
  return extents;
}

}  // namespace vorsa
