#include "catalogue/tree.h"

#include <algorithm>

#include "catalogue/node_table.h"
#include "catalogue/tree_walk.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

constexpr size_t kLostGroupSize = 300;

bool IsFolderNode(const NodeTable& table, uint32_t id) {
  const FileNode* node = table.Find(id);
  return node && node->IsFolder();
}

void MoveUnder(NodeTable& table, uint32_t id, uint32_t newParent) {
  FileNode& node = *table.Find(id);
  if (FileNode* old = table.Find(node.parentId)) table.RemoveChild(*old, id);
  node.parentId = newParent;
  table.AddChild(*table.Find(newParent), id);
}

// After linking, a node its parents do not connect to the root sits on, or
// hangs from, a parent cycle. Climbing from it finds a node of the cycle;
// moving that one to the lost files brings the whole part back into the tree.
// Each climb stops at the first node it sees twice, and the nodes it passed
// are reached afterwards, so the repair costs one pass over the table.
void ReattachUnreachable(NodeTable& table) {
  if (!IsFolderNode(table, kRootNodeId) || !IsFolderNode(table, kLostNodeId)) return;
  const uint32_t count = WalkBound(table);
  // One walk object for every part, so that no node is walked twice.
  TreeWalk reached(count);
  auto reach = [&](uint32_t id) {
    reached.Walk(id, ChildListsOf(table), [&](uint32_t child) { return table.IsValid(child); }, [](uint32_t) {});
  };
  reach(kRootNodeId);
  if (!reached.Met(kLostNodeId)) {
    MoveUnder(table, kLostNodeId, kRootNodeId);
    reach(kLostNodeId);
  }
  std::vector<uint32_t> climbedFrom(count, 0);
  for (uint32_t id = 1; id < count; ++id) {
    if (reached.Met(id) || !table.IsValid(id)) continue;
    uint32_t current = id;
    while (climbedFrom[current] != id) {
      climbedFrom[current] = id;
      const uint32_t parent = table.Find(current)->parentId;
      if (!table.IsValid(parent) || reached.Met(parent)) break;
      current = parent;
    }
    MoveUnder(table, current, kLostNodeId);
    reach(current);
  }
}

// The first valid child of a folder, in child order, that `wanted` accepts.
template <typename Wanted>
std::optional<uint32_t> FirstChild(const PartInfo& part, uint32_t folderId, Wanted wanted) {
  const FileNode* folder = GetNode(part, folderId);
  if (!folder || !folder->IsFolder()) return std::nullopt;
  for (uint32_t child : ChildrenOf(part, *folder)) {
    const FileNode* node = GetNode(part, child);
    if (node && wanted(*node)) return child;
  }
  return std::nullopt;
}

bool LinksRecycleBin(FsKind kind) { return kind == FsKind::Ntfs || kind == FsKind::FatFragments; }

}  // namespace

void LinkTree(PartInfo& part, const RecycleBinPass& recycleBinPass) {
  NodeTable& table = part.table;
  const uint32_t end = WalkBound(table);
  // Every node's parent is settled first, so that each list is made once
  // with room for exactly its children.
  std::vector<uint32_t> counts(end, 0);
  size_t linked = 0;
  for (uint32_t id = 1; id < end; ++id) {
    FileNode* node = table.Find(id);
    if (id == kRootNodeId || !node) continue;
    if (!IsFolderNode(table, node->parentId)) node->parentId = kLostNodeId;
    // A folder that is its own parent is rehung below the lost files; a
    // lost-files folder without a root stays apart.
    if (node->parentId == id || !table.IsValid(node->parentId)) continue;
    ++counts[node->parentId];
    ++linked;
  }
  table.ClearChildren(linked + end);
  for (uint32_t id = 1; id < end; ++id)
    if (counts[id] != 0) table.ReserveChildren(*table.Find(id), counts[id]);
  for (uint32_t id = 1; id < end; ++id) {
    const FileNode* node = table.Find(id);
    if (id == kRootNodeId || !node || node->parentId == id) continue;
    if (FileNode* parent = table.Find(node->parentId)) table.AddChild(*parent, id);
  }
  ReattachUnreachable(table);

  if (recycleBinPass && LinksRecycleBin(part.fsKind)) recycleBinPass(part);
}

std::vector<uint32_t> ListChildren(const PartInfo& part, uint32_t folderId, bool foldersOnly) {
  std::vector<uint32_t> list;
  const FileNode* folder = GetNode(part, folderId);
  if (!folder || !folder->IsFolder()) return list;
  for (uint32_t child : ChildrenOf(part, *folder)) {
    const FileNode* node = GetNode(part, child);
    if (child != kRootNodeId && node && (!foldersOnly || node->IsFolder())) list.push_back(child);
  }
  return list;
}

std::optional<uint32_t> FindChildByName(const PartInfo& part, uint32_t folderId, std::string_view name) {
  return FirstChild(part, folderId, [&](const FileNode& node) { return ShownName(part, node) == name; });
}

std::optional<uint32_t> FindRecycleBin(const PartInfo& part) {
  return FirstChild(part, kRootNodeId, [](const FileNode& node) { return (node.flags & FileNode::kRecycleBin) != 0; });
}

void CollectSubtree(const PartInfo& part, uint32_t id, std::vector<uint32_t>& ids) {
  if (!part.table.IsValid(id)) return;
  ids.push_back(id);
  WalkNodes(
      part.table, id,
      [&](uint32_t child) {
        ids.push_back(child);
        return true;
      },
      [](uint32_t) {});
}

uint32_t CountAndPrune(PartInfo& part, uint32_t folderId) {
  NodeTable& table = part.table;
  const FileNode* start = table.Find(folderId);
  if (!start) return 0;
  if (start->IsFile()) return 1;

  // The folders the walk stands in, each with the files found below it so
  // far and the children it keeps: its files and the folders holding files.
  struct Folder {
    uint32_t files = 0;
    std::vector<uint32_t> kept;
  };
  std::vector<Folder> path(1);
  uint32_t total = 0;
  WalkNodes(
      table, folderId,
      [&](uint32_t child) {
        if (table.Find(child)->IsFolder()) {
          path.emplace_back();
          return true;
        }
        ++path.back().files;
        path.back().kept.push_back(child);
        return false;
      },
      [&](uint32_t id) {
        Folder done = std::move(path.back());
        path.pop_back();
        FileNode& folder = *table.Find(id);
        table.SetChildren(folder, done.kept);
        if (path.empty()) {
          total = done.files;
        } else if (done.files == 0) {
          FreeNode(folder);
        } else {
          path.back().files += done.files;
          path.back().kept.push_back(id);
        }
      });
  if (folderId == kRootNodeId) table.fileCount = static_cast<int32_t>(total);
  return total;
}

void GroupLostFiles(PartInfo& part) {
  NodeTable& table = part.table;
  const FileNode* lost = table.Find(kLostNodeId);
  if (!lost || !lost->IsFolder() || table.Children(*lost).size() <= kLostGroupSize) return;
  const std::span<const uint32_t> listed = table.Children(*lost);
  const std::vector<uint32_t> members(listed.begin(), listed.end());
  const size_t groups = (members.size() + kLostGroupSize - 1) / kLostGroupSize;
  const uint32_t firstId = std::max(table.nodeCount, kRootNodeId + 1);
  if (firstId + groups > table.idLimit) return;

  std::vector<uint32_t> lostChildren;
  size_t done = 0;
  for (size_t group = 0; group < groups; ++group) {
    const size_t end = std::min(members.size(), done + kLostGroupSize);
    const uint32_t folderId = StoreNode(
        part, MakeNode(kLostNodeId, FormatText("%03u", {uint64_t{group}}), NodeKind::DeletedFolder), false);
    if (folderId == 0) break;  // out of memory: the rest stay directly below
    const std::span<const uint32_t> grouped(members.data() + done, end - done);
    table.SetChildren(*table.Find(folderId), grouped);
    for (uint32_t member : grouped)
      if (FileNode* node = table.Find(member)) node->parentId = folderId;
    lostChildren.push_back(folderId);
    done = end;
  }
  lostChildren.insert(lostChildren.end(), members.begin() + static_cast<ptrdiff_t>(done), members.end());
  table.SetChildren(*table.Find(kLostNodeId), lostChildren);
}

namespace {

// The text a folder the program makes is shown by, from its id.
std::optional<TextKey> ProgramFolderText(uint32_t id) {
  if (id == kLostNodeId) return TextKey{"FileLost"};
  const FileCategory& category = CategoryRow(static_cast<int32_t>(id));
  if (category.id == 0) return std::nullopt;
  return TextKey(category.name);
}

}  // namespace

NodeValue MakeProgramFolder(uint32_t parentId, uint32_t id, NodeKind kind) {
  NodeValue node = MakeNode(parentId, {}, kind, id);
  node.flags |= kProgramFolderFlag;
  if (const std::optional<TextKey> key = ProgramFolderText(id)) node.name = key->name;
  return node;
}

std::string_view ShownName(const FileNode& node, std::string_view stored) {
  std::optional<TextKey> key;
  if (node.flags & FileNode::kRecycleBin) key = TextKey{"RecycleBin"};
  if (node.flags & kProgramFolderFlag) key = ProgramFolderText(node.id);
  if (!key) return stored;
  // Without texts (a tool, a test) the stored key stands in: a folder is
  // never saved under an empty name.
  const std::string& text = GetText(*key);
  return text.empty() ? stored : std::string_view(text);
}

std::string ShownName(const NodeValue& node) { return std::string(ShownName(node, node.name)); }

std::string ShownName(const PartInfo& part, const FileNode& node) {
  return std::string(ShownName(node, NameOf(part, node)));
}

std::string ShownLabel(const PartInfo& part) {
  if (part.volumeLabel.empty() && part.fsKind == FsKind::FoundFiles) return GetText("FindFile");
  return part.volumeLabel;
}

FileNode* EnsureTypeFolder(TypeId typeId, PartInfo& part) {
  if (typeId < 0) return nullptr;
  if (FileNode* folder = GetNode(part, static_cast<uint32_t>(typeId))) return folder;
  if (!IsFileType(typeId)) return nullptr;
  const FileTypeInfo& row = FileTypeRow(typeId);
  const FileCategory& category = CategoryRow(row.category);
  const auto categoryId = static_cast<uint32_t>(category.id);
  if (!GetNode(part, categoryId) &&
      StoreNode(part, MakeProgramFolder(kRootNodeId, categoryId, NodeKind::Folder), true) == 0)
    return nullptr;
  const uint32_t id =
      StoreNode(part, MakeNode(categoryId, row.extension, NodeKind::Folder, static_cast<uint32_t>(typeId)), true);
  return id == 0 ? nullptr : GetNode(part, id);
}

}  // namespace vorsa
