#include "filesys/ntfs/ntfs_recycle.h"

#include <algorithm>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "filesys/ntfs/ntfs_data.h"
#include "foundation/texts.h"
#include "foundation/utf16.h"

namespace vorsa {
namespace {

constexpr std::string_view kStructure = "recycle-bin information file";
constexpr size_t kHeaderBytes = 24;
constexpr size_t kVersion1PathUnits = 260;
constexpr size_t kVersion2PathOffset = 28;
// Windows paths stay below 32,768 UTF-16 units.
constexpr size_t kLongestPathUnits = 32768;
constexpr size_t kLongestName = 260;

// The UTF-16 text of `units` units at `offset`, ending at its first NUL.
std::string PathText(ByteView bytes, size_t offset, size_t units) {
  size_t length = 0;
  while (length < units && bytes.U16(offset + 2 * length) != 0) ++length;
  return Utf16LeToUtf8(bytes.Bytes(offset, 2 * length));
}

bool IsUsableComponent(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('\\', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool StartsWith(std::string_view name, std::string_view prefix) {
  return name.size() > prefix.size() && name.starts_with(prefix);
}

// The folder named `name` below `parentId`, made (with the parent's kind)
// when there is none; 0 when the table is full.
uint32_t FolderBelow(PartInfo& part, uint32_t parentId, const std::string& name) {
  for (uint32_t child : ListChildren(part, parentId, true))
    if (NameOf(part, *GetNode(part, child)) == name) return child;
  const uint32_t id = StoreNode(part, MakeNode(parentId, name, GetNode(part, parentId)->kind()), false);
  if (id != 0) AddChild(part, *GetNode(part, parentId), id);
  return id;
}

uint32_t FolderPath(PartInfo& part, uint32_t userFolder, const std::vector<std::string>& folders) {
  uint32_t current = userFolder;
  for (const std::string& name : folders) {
    current = FolderBelow(part, current, name);
    if (current == 0) return 0;
  }
  return current;
}

// Drops the nodes of `removed` and takes them and `moved` out of the
// folder's child list, keeping the order of the rest.
void RemoveChildren(PartInfo& part, uint32_t folderId, const std::vector<uint32_t>& removed,
                    const std::vector<uint32_t>& moved) {
  for (uint32_t id : removed)
    if (FileNode* node = GetNode(part, id)) FreeNode(*node);
  FileNode& folder = *GetNode(part, folderId);
  std::vector<uint32_t> kept;
  for (uint32_t id : ChildrenOf(part, folder))
    if (std::find(removed.begin(), removed.end(), id) == removed.end() &&
        std::find(moved.begin(), moved.end(), id) == moved.end())
      kept.push_back(id);
  part.table.SetChildren(folder, kept);
}

void RestoreUserFolder(PartInfo& part, uint32_t userFolder, const DeviceHandle& device, const ParseJob& job) {
  std::vector<uint32_t> items;
  std::vector<uint32_t> infos;
  for (uint32_t child : ListChildren(part, userFolder, false)) {
    const std::string_view name = NameOf(part, *GetNode(part, child));
    if (StartsWith(name, "$R")) items.push_back(child);
    else if (StartsWith(name, "$I")) infos.push_back(child);
  }
  std::vector<uint32_t> removed;
  std::vector<uint32_t> moved;
  for (uint32_t item : items) {
    const std::string_view suffix = NameOf(part, *GetNode(part, item)).substr(2);
    const auto partner = std::find_if(infos.begin(), infos.end(), [&](uint32_t info) {
      return NameOf(part, *GetNode(part, info)).substr(2) == suffix;
    });
    if (partner == infos.end()) continue;
    Parsed<RecycleInfo> info = ReadRecycleInfoName(*GetNode(part, *partner), part, device, job);
    if (!info) {
      if (info.damaged()) job.Skip(info.damage());
      continue;
    }
    const uint32_t folder = FolderPath(part, userFolder, info->folders);
    if (folder == 0) continue;
    FileNode& node = *GetNode(part, item);
    part.table.SetName(node, info->name);
    if (folder != userFolder) {
      node.parentId = folder;
      AddChild(part, *GetNode(part, folder), item);
      moved.push_back(item);
    }
    removed.push_back(*partner);
  }
  RemoveChildren(part, userFolder, removed, moved);
}

}  // namespace

Parsed<RecycleInfo> ParseRecycleInfo(ByteView bytes, uint64_t deviceOffset) {
  ByteCursor c(bytes);
  RecycleInfo info;
  info.version = c.U64At(0, "version");
  info.originalSize = c.U64At(8, "original size");
  info.deletedAt = c.U64At(16, "deletion time");
  StructureCheck check(kStructure, deviceOffset);
  check.Fields(c).Require(info.version == 1 || info.version == 2, 0, "version", "neither 1 nor 2");
  if (check.failed()) return std::move(check).damage();
  if (info.version == 1) {
    info.originalPath = PathText(bytes, kHeaderBytes, std::min(kVersion1PathUnits, (bytes.size() - kHeaderBytes) / 2));
  } else {
    const size_t units = c.U32At(kHeaderBytes, "path length");
    check.Fields(c)
        .Require(units >= 1 && units <= kLongestPathUnits, kHeaderBytes, "path length", "empty or beyond any path")
        .Require(bytes.Has(kVersion2PathOffset, 2 * units), kHeaderBytes, "path length", "the path runs past the file");
    if (check.failed()) return std::move(check).damage();
    info.originalPath = PathText(bytes, kVersion2PathOffset, units);
  }
  std::vector<std::string> parts = SplitPath(info.originalPath);
  check.Require(!parts.empty(), kHeaderBytes, "original path", "empty");
  if (check.failed()) return std::move(check).damage();
  for (const std::string& part : parts)
    check.Require(IsUsableComponent(part), kHeaderBytes, "original path", "has a '.', '..' or '/' component");
  check.Require(parts.back().size() <= 4 * kLongestName, kHeaderBytes, "original path", "a name above 260 characters");
  if (check.failed()) return std::move(check).damage();
  info.name = std::move(parts.back());
  parts.pop_back();
  info.folders = std::move(parts);
  return info;
}

Parsed<RecycleInfo> ReadRecycleInfoName(const FileNode& info, const PartInfo& part, const DeviceHandle& device,
                                        const ParseJob& job) {
  const uint64_t deviceOffset = info.locationSector * kSectorSize;
  if (info.size == 0 || info.size > kLargestRecycleInfo)
    return Damage{std::string(kStructure), deviceOffset, 0, "size", "empty or larger than 10240 bytes"};
  std::vector<uint8_t> bytes(info.size);
  std::string error;
  if (!ReadNtfsNodeData(info, part, device, bytes, job, &error))
    return Damage{std::string(kStructure), deviceOffset, 0, "data", error};
  return ParseRecycleInfo(ByteView(bytes), deviceOffset);
}

RecycleBinPass MakeRecycleBinPass(const DeviceHandle& device, const ParseJob& job) {
  return [&device, &job](PartInfo& part) {
    // Found by its mark, not its name: the name is a language text.
    const std::optional<uint32_t> bin = FindRecycleBin(part);
    if (!bin) return;
    for (uint32_t user : ListChildren(part, *bin, true)) RestoreUserFolder(part, user, device, job);
  };
}

}  // namespace vorsa
