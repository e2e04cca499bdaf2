// The folder tree of a catalogue: linking nodes to their parents, walking,
// counting and pruning, and the fixed folders of lost and carved files.
//
// Trees come from disk data, so no walk here trusts them: every walk keeps
// its own stack and visits a node at most once, whatever cycles or repeated
// children a damaged table holds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carve/file_types.h"
#include "foundation/records.h"

namespace vorsa {

// The NTFS recycle-bin pass: gives recycled files back their names. It runs
// as the last step of linking, for NTFS catalogues and rebuilt FAT folders.
using RecycleBinPass = std::function<void(PartInfo&)>;

// Rebuilds every child list from the parent ids. A node whose parent is 0,
// missing or not a folder goes to the lost-files folder, and so does a node
// that its parents do not connect to the root (a parent cycle); a lost-files
// folder cut off from the root goes back below it.
void LinkTree(PartInfo& part, const RecycleBinPass& recycleBinPass = {});

// The valid children of a folder (folders only when asked), never the root;
// nothing for a node that is not a folder.
std::vector<uint32_t> ListChildren(const PartInfo& part, uint32_t folderId, bool foldersOnly);

// The first valid child of the folder whose shown name (ShownName) equals
// `name` exactly: the name a listing showed the user.
std::optional<uint32_t> FindChildByName(const PartInfo& part, uint32_t folderId, std::string_view name);

// The recycle-bin folder below the root: the first valid child of the root
// marked as the bin (MarkRecycleBin), whatever it is called.
std::optional<uint32_t> FindRecycleBin(const PartInfo& part);

// Appends `id` and everything below it, in child order, to `ids`; nothing for
// an invalid id. The root is never collected as a child.
void CollectSubtree(const PartInfo& part, uint32_t id, std::vector<uint32_t>& ids);

// The files below `folderId` (1 for a file). Folders below it that hold no
// file are freed and dropped from their parents. Counting the root stores the
// result as the partition's file count.
uint32_t CountAndPrune(PartInfo& part, uint32_t folderId);

// Splits a lost-files folder of more than 300 children into folders "000",
// "001", ... of 300 each, when the table has the ids for them.
void GroupLostFiles(PartInfo& part);

// The folders a catalogue holds that the program makes rather than finds
// (the lost files, a category of found files) carry this mark, a bit of
// FileNode::flags that no producer sets. They are shown by the language text
// their id stands for, and the recycle bin by the "RecycleBin" text, when
// shown (ShownName): a catalogue keeps no text of the language it was made in.
constexpr uint16_t kProgramFolderFlag = 0x1000;

// A folder the program makes below `parentId`, marked kProgramFolderFlag:
// the lost files (kLostNodeId) or a category of found files (its category
// id). Its stored name is the key of its text, so that a reader showing
// stored names shows no text of any language.
NodeValue MakeProgramFolder(uint32_t parentId, uint32_t id, NodeKind kind);

// The name a node is shown and saved under: the text installed now for the
// folders the program makes and for the recycle bin, the name it was found
// under (`stored`) for any other node. The view lasts while the texts and
// the table the stored name lies in stay as they are.
std::string_view ShownName(const FileNode& node, std::string_view stored);
std::string ShownName(const NodeValue& node);
std::string ShownName(const PartInfo& part, const FileNode& node);

// The label a catalogue is shown by: its volume label, or for the files found
// by type, which have none, the text installed now.
std::string ShownLabel(const PartInfo& part);

// The type folder of `typeId` in the carved-files catalogue, made on first
// use below its category folder (made too when missing). Nothing for an id
// that names no file type, or when the table is full.
FileNode* EnsureTypeFolder(TypeId typeId, PartInfo& part);

}  // namespace vorsa
