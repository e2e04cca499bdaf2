#include "catalogue/carved_files.h"

#include <algorithm>
#include <utility>

#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "catalogue/tree.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

// Types whose carved files are named after their text.
bool NamedByText(TypeId kind) { return kind == 36 || kind == 37 || kind == 38 || kind == 87 || kind == 89; }

constexpr uint64_t kFewestKnownNodes = 12;
constexpr uint64_t kMostKnownNodes = 0x800000;

// Type folders without files go; a category folder without files shows as deleted.
void FinishFoundFilesCatalogue(PartInfo& catalogue) {
  NodeTable& table = catalogue.table;
  for (TypeId type = kFirstFileType; type < kFileTypeRowCount; ++type) {
    FileNode* folder = table.Find(static_cast<uint32_t>(type));
    if (folder && folder->IsFolder() && table.Children(*folder).empty()) {
      if (FileNode* category = table.Find(folder->parentId)) table.RemoveChild(*category, static_cast<uint32_t>(type));
      FreeNode(*folder);
    }
  }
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

PartInfo NewFoundFilesCatalogue() {
  PartInfo part;
  part.fsKind = FsKind::FoundFiles;
  part.displayName = GetText("FindFile");
  part.volumeLabel = part.displayName;
  part.openPath = Devices().currentDevice.openPath;
  CreateRootAndLostFolders(part);
  GrowNodeTable(kFirstCarvedFileId, part);
  part.table.nodeCount = std::max(part.table.nodeCount, kFirstCarvedFileId);
  return part;
}

void ListCarvedHits(std::span<const CarvedRecord> records, PartInfo& catalogue) {
  for (const CarvedRecord& record : records) {
    if (!record.IsListed() || !EnsureTypeFolder(record.kind, catalogue)) continue;
    const std::string_view nameText = NamedByText(record.kind) ? std::string_view(record.nameText) : std::string_view();
    NodeValue node = MakeNode(static_cast<uint32_t>(record.kind), CarvedFileName(record.sector, record.kind, nameText),
                              NodeKind::File);
    node.typeId = static_cast<uint8_t>(record.kind);
    node.locationSector = record.sector;
    node.size = record.size;
    StoreNode(catalogue, std::move(node), true);
  }
}

void HideKnownFiles(std::vector<CarvedRecord>& records, std::span<const PartInfo* const> catalogues) {
  uint64_t nodes = 0;
  for (const PartInfo* catalogue : catalogues) nodes += catalogue->table.nodeCount;
  if (nodes < kFewestKnownNodes || nodes > kMostKnownNodes) return;
  std::vector<std::pair<uint64_t, uint8_t>> known;
  for (const PartInfo* catalogue : catalogues) {
    const NodeTable& table = catalogue->table;
    for (uint32_t id = 0; id < table.nodeCount; ++id) {
      const FileNode* node = table.Find(id);
      if (node && node->nameBytes != 0 && node->locationSector != 0) known.emplace_back(node->locationSector, node->typeId);
    }
  }
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t k = 0;
  for (size_t r = 0; r < records.size() && k < known.size();) {
    CarvedRecord& record = records[r];
    if (record.sector == known[k].first) {
      if (record.kind == known[k].second) record.status = CarveResult::kNotValid;
      ++r;
      ++k;
    } else if (record.sector < known[k].first) {
      ++r;
    } else {
      ++k;
    }
  }
}

PartInfo BuildFoundFilesCatalogue(std::vector<CarvedRecord> records, std::span<const PartInfo* const> catalogues,
                                  bool hideKnown) {
  DropNestedHits(records);
  if (hideKnown) HideKnownFiles(records, catalogues);
  PartInfo catalogue = NewFoundFilesCatalogue();
  ListCarvedHits(records, catalogue);
  FinishFoundFilesCatalogue(catalogue);
  return catalogue;
}

void ListCarvedLive(ResultSet& results, std::span<const CarvedRecord> records) {
  results.EditFoundFiles([&](PartInfo& catalogue) { ListCarvedHits(records, catalogue); });
}

}  // namespace vorsa
