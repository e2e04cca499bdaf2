/*
 * Builds the catalogue of carved files, in which each listed record becomes a node under a type
 * folder whose id is its type id, below a category folder. BuildFoundFilesCatalogue runs the whole
 * pass in a fixed order: nested hits are dropped, videos inside rebuilt files and then files the
 * partitions already list are rejected, the rest are stored, and empty folders are tidied.
 * ListCarvedLive stores hits into the live result set while a scan runs. Rejecting a record only
 * sets its status to kNotValid, and ListCarvedHits skips records that are not listed.
 */
#include "catalogue/carved_files.h"

#include <algorithm>
#include <utility>

#include "carve/text_runs.h"
#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "catalogue/tree.h"

namespace vorsa {
namespace {

// Types whose carved files are named after their text.
bool NamedByText(TypeId kind) { return kind == 36 || kind == 37 || kind == 38 || kind == 87 || kind == 89; }

// HideKnownFiles does nothing when the catalogues hold fewer nodes in all than the first bound or
// more than the second.
constexpr uint64_t kFewestKnownNodes = 12;
constexpr uint64_t kMostKnownNodes = 0x800000;

// Type folders without files go; a category folder without files shows as deleted.
void FinishFoundFilesCatalogue(PartInfo& catalogue) {
  NodeTable& table = catalogue.table;
  // Each type folder's id is its type id, so every type's folder is found by that id; an empty one
  // is unlinked from its category and freed.
  for (TypeId type = kFirstFileType; type < kFileTypeRowCount; ++type) {
    FileNode* folder = table.Find(static_cast<uint32_t>(type));
    if (folder && folder->IsFolder() && table.Children(*folder).empty()) {
      if (FileNode* category = table.Find(folder->parentId)) table.RemoveChild(*category, static_cast<uint32_t>(type));
      FreeNode(*folder);
    }
  }
  // This runs after the type folders go, so a category whose type folders were all freed has no
  // child in use and is marked deleted.
  for (int32_t id = kFirstCategory; id < kCategoryRowCount; ++id) {
    FileNode* category = table.Find(static_cast<uint32_t>(id));
    if (!category) continue;
    const std::span<const uint32_t> children = table.Children(*category);
    const bool holdsFiles = std::any_of(children.begin(), children.end(), [&](uint32_t child) {
      const FileNode* node = table.Find(child);
      return node && node->InUse();
    });
    if (!holdsFiles) category->SetKind(NodeKind::DeletedFolder);
  }
}

}  // namespace

PartInfo NewFoundFilesCatalogue(const std::string& openPath) {
  PartInfo part;
  part.fsKind = FsKind::FoundFiles;
  part.openPath = openPath;
  CreateRootAndLostFolders(part);
  // Room for the fixed folder ids is made first. Raising nodeCount to kFirstCarvedFileId keeps
  // that range counted, and carved nodes take ids from there on.
  GrowNodeTable(kFirstCarvedFileId, part);
  part.table.nodeCount = std::max(part.table.nodeCount, kFirstCarvedFileId);
  return part;
}

void ListCarvedHits(std::span<const CarvedRecord> records, PartInfo& catalogue) {
  for (const CarvedRecord& record : records) {
    // The parent is the type folder, whose id is the record's type. A record whose folder cannot
    // be made is skipped.
    if (!record.IsListed() || !EnsureTypeFolder(record.kind, catalogue)) continue;
    // Only these kinds pass their text for the name; every other kind passes an empty view.
    const std::string_view nameText = NamedByText(record.kind) ? std::string_view(record.nameText) : std::string_view();
    NodeValue node = MakeNode(static_cast<uint32_t>(record.kind), CarvedFileName(record.sector, record.kind, nameText),
                              NodeKind::File);
    node.typeId = static_cast<uint8_t>(record.kind);
    node.locationSector = record.sector;
    node.size = record.size;
    // The node is stored linked, so it joins its folder's children and is counted in its
    // ancestors.
    StoreNode(catalogue, std::move(node), true);
  }
}

void HideKnownFiles(std::vector<CarvedRecord>& records, std::span<const PartInfo* const> catalogues) {
  uint64_t nodes = 0;
  for (const PartInfo* catalogue : catalogues) nodes += catalogue->table.nodeCount;
  if (nodes < kFewestKnownNodes || nodes > kMostKnownNodes) return;
  struct Known {
    uint64_t sector;
    uint64_t end;  // past the sectors its size needs from there
    TypeId type;
  };
  std::vector<Known> known;
  for (const PartInfo* catalogue : catalogues) {
    const NodeTable& table = catalogue->table;
    for (uint32_t id = 0; id < table.nodeCount; ++id) {
      const FileNode* node = table.Find(id);
      // Nodes without a name or a location sector are left out. The end rounds the size up to
      // whole sectors, so 1000 bytes at sector 100 end at 102.
      if (node && node->nameBytes != 0 && node->locationSector != 0)
        known.push_back({node->locationSector, node->locationSector + (node->size + 511) / 512, node->typeId});
    }
  }
  std::sort(known.begin(), known.end(), [](const Known& a, const Known& b) { return a.sector < b.sector; });
  // The furthest any of the first i known files reaches, for the text runs:
  // a run inside a listed file (its data taken as one run from its start)
  // is part of that file, whatever its type.
  std::vector<uint64_t> reach(known.size());
  // reach never decreases along the sorted list, so one look at reach[last] covers every known
  // file that starts at or before the record.
  for (size_t i = 0; i < known.size(); ++i) reach[i] = std::max(i ? reach[i - 1] : 0, known[i].end);
  for (CarvedRecord& record : records) {
    const auto after = std::upper_bound(known.begin(), known.end(), record.sector,
                                        [](uint64_t sector, const Known& k) { return sector < k.sector; });
    if (after == known.begin()) continue;
    const size_t last = static_cast<size_t>(after - known.begin()) - 1;
    bool hidden = false;
    // last is the final known file starting at or before the record's sector. The loop walks back
    // over the files that start exactly there.
    for (size_t i = last + 1; i-- > 0 && known[i].sector == record.sector;)
      hidden = hidden || known[i].type == record.kind || IsTextRunType(record.kind);
    // For example, a file at sector 100 of 1000 bytes gives a reach of 102, so a text run at 101
    // is hidden and one at 102 is not.
    if (IsTextRunType(record.kind) && reach[last] > record.sector) hidden = true;
    if (hidden) record.status = CarveResult::kNotValid;
  }
}

void HideInsideRebuiltFiles(std::vector<CarvedRecord>& records, std::span<const PartInfo* const> catalogues) {
  std::vector<Extent> rebuilt;
  for (const PartInfo* catalogue : catalogues) {
    const NodeTable& table = catalogue->table;
    for (uint32_t id = 0; id < table.nodeCount; ++id) {
      const FileNode* node = table.Find(id);
      if (!node || !node->IsFile() || !(node->flags & FileNode::kExplicitExtents)) continue;
      for (const Extent& extent : ExplicitExtents(*catalogue, *node)) rebuilt.push_back(extent);
    }
  }
  if (rebuilt.empty()) return;
  std::sort(rebuilt.begin(), rebuilt.end(), [](const Extent& a, const Extent& b) { return a.startSector < b.startSector; });
  for (CarvedRecord& record : records) {
    if (!IsVideoType(record.kind)) continue;
    // The last extent starting at or before the record's sector.
    auto after = std::upper_bound(rebuilt.begin(), rebuilt.end(), record.sector,
                                  [](uint64_t sector, const Extent& extent) { return sector < extent.startSector; });
    if (after == rebuilt.begin()) continue;
    const Extent& extent = *(after - 1);
    // The subtraction cannot wrap, because upper_bound left an extent starting at or before the
    // record. An extent of 8 sectors at 200 rejects a video at 207 but not one at 208.
    if (record.sector - extent.startSector < extent.sectorCount) record.status = CarveResult::kNotValid;
  }
}

PartInfo BuildFoundFilesCatalogue(std::vector<CarvedRecord> records, std::span<const PartInfo* const> catalogues,
                                  bool hideKnown, const std::string& openPath) {
  // Nested hits go before the catalogues reject anything, and folders are tidied only once every
  // hit is stored.
  DropNestedHits(records);
  HideInsideRebuiltFiles(records, catalogues);
  if (hideKnown) HideKnownFiles(records, catalogues);
  PartInfo catalogue = NewFoundFilesCatalogue(openPath);
  ListCarvedHits(records, catalogue);
  FinishFoundFilesCatalogue(catalogue);
  return catalogue;
}

void ListCarvedLive(ResultSet& results, std::span<const CarvedRecord> records) {
  // The catalogue is changed only inside the result set's callback, and hits are stored exactly as
  // in the final build.
  results.EditFoundFiles([&](PartInfo& catalogue) { ListCarvedHits(records, catalogue); });
}

}  // namespace vorsa
