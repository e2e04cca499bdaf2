#include "catalogue/selection.h"

#include <algorithm>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "catalogue/tree_walk.h"

namespace vorsa {
namespace {

enum class SplitMode { KeepNothing, KeepInUse, KeepDeleted };

bool KeepsFile(SplitMode mode, const FileNode& file) {
  switch (mode) {
    case SplitMode::KeepInUse: return file.kind() == NodeKind::File;
    case SplitMode::KeepDeleted: return file.kind() == NodeKind::DeletedFile;
    case SplitMode::KeepNothing: return false;
  }
  return false;
}

// Walks the tree from the root and decides what `mode` keeps: a deleted
// folder is kept whole when deleted files are kept, and emptied when in-use
// ones are; any folder but the root that ends up empty goes. `kept(id,
// children)` hears of every kept folder with the children it keeps (the
// root included), `keptFile(id)` of every kept file, `whole(id)` of every
// folder kept with everything below it, `dropped(id)` of everything else
// the walk meets.
template <typename KeptFolder, typename KeptFile, typename Whole, typename Dropped>
void WalkByState(const NodeTable& table, SplitMode mode, KeptFolder kept, KeptFile keptFile, Whole whole,
                 Dropped dropped) {
  // The folders the walk stands in, each with its mode and the children it keeps.
  struct Folder {
    SplitMode mode;
    std::vector<uint32_t> kept;
  };
  std::vector<Folder> path{{mode, {}}};
  WalkNodes(
      table, kRootNodeId,
      [&](uint32_t child) {
        const SplitMode here = path.back().mode;
        const FileNode& node = *table.Find(child);
        if (node.IsFile()) {
          if (KeepsFile(here, node)) {
            path.back().kept.push_back(child);
            keptFile(child);
          } else {
            dropped(child);
          }
          return false;
        }
        if (!node.InUse() && here == SplitMode::KeepDeleted) {
          path.back().kept.push_back(child);
          whole(child);
          return false;
        }
        const bool emptied = !node.InUse() && here == SplitMode::KeepInUse;
        path.push_back(Folder{emptied ? SplitMode::KeepNothing : here, {}});
        return true;
      },
      [&](uint32_t id) {
        Folder done = std::move(path.back());
        path.pop_back();
        if (id != kRootNodeId && done.kept.empty()) {
          dropped(id);
          return;
        }
        if (id != kRootNodeId) path.back().kept.push_back(id);
        kept(id, done.kept);
      });
}

// Frees, in place, what `mode` does not keep.
void KeepByState(NodeTable& table, SplitMode mode) {
  WalkByState(
      table, mode, [&](uint32_t id, const std::vector<uint32_t>& children) { table.SetChildren(*table.Find(id), children); },
      [](uint32_t) {}, [](uint32_t) {}, [&](uint32_t id) { FreeNode(table.Slot(id)); });
}

// The ids `mode` keeps, ascending.
std::vector<uint32_t> KeptByState(const PartInfo& part, SplitMode mode) {
  std::vector<uint32_t> keep;
  WalkByState(
      part.table, mode, [&](uint32_t id, const std::vector<uint32_t>&) { keep.push_back(id); },
      [&](uint32_t id) { keep.push_back(id); }, [&](uint32_t id) { CollectSubtree(part, id, keep); },
      [](uint32_t) {});
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  return keep;
}

// The recycle bin and the lost files, each with everything below it. Both
// are found by what they are, never by their names: those are language
// texts, and the language may have changed since the catalogue was made.
void CollectBinAndLostFiles(const PartInfo& part, std::vector<uint32_t>& ids) {
  if (const std::optional<uint32_t> bin = FindRecycleBin(part)) CollectSubtree(part, *bin, ids);
  CollectSubtree(part, kLostNodeId, ids);
}

bool HoldsFile(const PartInfo& part, const std::vector<uint32_t>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](uint32_t id) {
    const FileNode* node = GetNode(part, id);
    return node && node->IsFile();
  });
}

}  // namespace

void SplitNormalAndDeleted(PartInfo& normal, PartInfo& deleted) {
  CompactNodeTable(normal);
  // The deleted half takes only the nodes it keeps, so that splitting a
  // large catalogue does not hold two whole copies at once.
  const FileNode* root = GetNode(normal, kRootNodeId);
  if (root && root->InUse()) {
    CopyKeptNodes(normal, KeptByState(normal, SplitMode::KeepDeleted), deleted);
  } else {
    CopyCatalogue(normal, deleted);
  }
  if (root) KeepByState(normal.table, root->InUse() ? SplitMode::KeepInUse : SplitMode::KeepNothing);
  normal.listState = 1;
  deleted.listState = 2;
  CompactNodeTable(normal);
  CompactNodeTable(deleted);
}

void KeepOnlyNodes(std::vector<uint32_t> ids, PartInfo& part) {
  std::sort(ids.begin(), ids.end());
  NodeTable& table = part.table;
  for (uint32_t id = kLostNodeId; id < table.nodeCount; ++id)
    if (table.IsValid(id) && !std::binary_search(ids.begin(), ids.end(), id)) FreeNode(table.Slot(id));
  // The recycle-bin pass ran when the catalogue was first linked; what is
  // kept here is a part of that result.
  LinkTree(part);
}

bool CollectPathNodes(const PartInfo& part, std::string_view path, std::vector<uint32_t>& ids) {
  const FileNode* root = GetNode(part, kRootNodeId);
  if (path.empty() || !root || !root->IsFolder()) return false;
  ids.clear();
  ids.push_back(kRootNodeId);
  uint32_t current = kRootNodeId;
  bool namedAny = false;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (component.empty()) continue;
    const std::optional<uint32_t> child = FindChildByName(part, current, component);
    if (!child) return false;
    ids.push_back(*child);
    current = *child;
    namedAny = true;
  }
  if (!namedAny) return false;
  CollectSubtree(part, current, ids);
  return true;
}

bool KeepPaths(PartInfo& part, std::span<const std::string> paths, bool withBinAndLostFiles) {
  std::vector<uint32_t> keep;
  for (const std::string& path : paths) {
    std::vector<uint32_t> found;
    if (CollectPathNodes(part, path, found)) keep.insert(keep.end(), found.begin(), found.end());
  }
  if (withBinAndLostFiles) {
    keep.push_back(kRootNodeId);
    CollectBinAndLostFiles(part, keep);
  }
  if (!HoldsFile(part, keep)) return false;
  KeepOnlyNodes(std::move(keep), part);
  CompactNodeTable(part);
  return true;
}

bool RecycleBinSelection(PartInfo& part, PartInfo& selection) {
  std::vector<uint32_t> keep{kRootNodeId};
  CollectBinAndLostFiles(part, keep);
  if (!HoldsFile(part, keep)) return false;
  std::sort(keep.begin(), keep.end());
  CopyKeptNodes(part, keep, selection);
  // The recycle-bin pass ran when the catalogue was first linked; what is
  // kept here is a part of that result.
  LinkTree(selection);
  CompactNodeTable(selection);
  return true;
}

}  // namespace vorsa
