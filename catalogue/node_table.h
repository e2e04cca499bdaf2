// Storing, finding, growing, compacting and copying the found-file nodes of
// one catalogue (a partition record and its node table).
//
// What each producer writes into a node:
//   NTFS          id = MFT record number while the volume is read (then
//                 compacting renumbers); mftRecord and mftSequence = the
//                 file's record; dataRef = byte length of the run list in
//                 dataExtents; locationSector = the record's sector when
//                 resident (kResident), else the first run's start. Ids are
//                 bounded by the MFT's record count (SetNodeIdLimit).
//   exFAT         dataExtents = the stream's valid data length and flags
//                 (EncodeExfatStream), besides what FAT writes:
//   FAT           id 0 (assigned); dataRef = first cluster; locationSector =
//                 the sector of that cluster; FAT folders get typeId 231.
//   carving       id 0 (assigned) below its type folder (EnsureTypeFolder);
//                 locationSector = first sector of the data; typeId from the
//                 signature; kind File.
//   reassembled   id 0 (assigned) below its type folder; kind File with
//   video         kExplicitExtents: dataRef extents in dataExtents
//                 (SetExplicitExtents); for a transport stream filesBelow is
//                 the byte offset of the first packet in the first extent.
// Producers write thumbRef 0 and leave the check and thumbnail bits clear.
//
// How many nodes a catalogue holds is bounded by what the volume can hold and
// by memory, not by a fixed count: a busy system disk, a file server or a
// large carve has millions of files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/node_ref.h"
#include "foundation/records.h"

namespace vorsa {

constexpr uint32_t kLostNodeId = 4;
constexpr uint32_t kRootNodeId = 5;
// In the carved-files catalogue ids below this name category and type folders.
constexpr uint32_t kFirstCarvedFileId = 237;

// The node of a valid id, or nothing. Nodes never move while the table
// grows; the pointer lasts until the table is compacted, trimmed or cleared.
FileNode* GetNode(PartInfo& part, uint32_t id);
const FileNode* GetNode(const PartInfo& part, uint32_t id);

// The capacity a table grows to when `wanted` entries are asked for, or
// nullopt when it cannot grow that far within `limit`. Asking for entries
// grows by at least 1024; a growth step (wanted 0) starts an empty table at
// 1024 and grows by half up to 102,400 entries, then by 51,200.
std::optional<uint32_t> GrownCapacity(uint32_t wanted, uint32_t capacity, uint32_t limit);

// The most entries of `entryBytes` bytes one table may take: half of this
// machine's physical memory, and below kNodeIdCeiling. Growing a table for an
// id from damaged metadata then fails the growth, not the machine.
uint32_t MemoryEntryLimit(size_t entryBytes);

// Grows a table of view entries as GrownCapacity says, within `limit`
// entries and what memory allows. The storage behind it doubles (up to the
// limit, which it never passes), so storing ids one after another copies the
// table a few times only. False, with the table as it was, when it cannot
// grow.
template <typename Entry>
bool GrowEntries(std::vector<Entry>& entries, uint32_t wanted, uint32_t limit) {
  limit = std::min(limit, MemoryEntryLimit(sizeof(Entry)));
  const std::optional<uint32_t> capacity = GrownCapacity(wanted, static_cast<uint32_t>(entries.size()), limit);
  if (!capacity) return false;
  try {
    if (*capacity > entries.capacity())
      entries.reserve(std::min<size_t>(limit, std::max<size_t>(*capacity, entries.capacity() * 2)));
    entries.resize(*capacity);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Ids a producer may store stay below `limit`: what its volume can hold (the
// records of an NTFS MFT, the entries a FAT volume has room for), so that an
// id from damaged metadata cannot make the table grow past the volume. Never
// above kNodeIdCeiling. Until its producer sets a limit, a catalogue is
// bounded by memory and the ceiling only.
void SetNodeIdLimit(PartInfo& part, uint64_t limit);

// Makes room for `wanted` entries (0: one growth step). False at the id
// limit, beyond what memory allows or when memory runs out; the table is then
// left as it was.
bool GrowNodeTable(uint32_t wanted, PartInfo& part);

// Stores `node` and returns its id, or 0 when it is refused (an id at or
// beyond the limit, or a table that cannot grow). An id of 0 is assigned: the next free
// one, never below the ids kept for the catalogue's fixed folders. A file
// found through a file system gets its type from its name. With `link` the
// node is added to its parent's children and counted in its ancestors'
// filesBelow and the partition's file count. A node stored over a valid one
// replaces it; the child list of the new one starts empty.
uint32_t StoreNode(PartInfo& part, NodeValue node, bool link);

// A node with the given parent, name and kind; id 0 has StoreNode assign one.
NodeValue MakeNode(uint32_t parentId, std::string name, NodeKind kind, uint32_t id = 0);

// Makes `node` the recycle-bin folder: a deleted folder marked as the bin,
// shown by the "RecycleBin" text (ShownName) whatever the file system calls
// it. Producers call it for the folder the file system keeps recycled files in.
void MarkRecycleBin(FileNode& node);

// Appends a child id to a folder of `part`; the list grows by half when full.
void AddChild(PartInfo& part, FileNode& folder, uint32_t childId);

// Marks the slot unused. What the node's name and lists took stays with the
// table until it is compacted.
void FreeNode(FileNode& node);

// Releases the node table and the allocation-table copies.
void ClearNodeTable(PartInfo& part);

// The root "." (in use, its own parent) and the lost-files folder (deleted
// kind, below the root, shown by the "FileLost" text), both unlinked.
void CreateRootAndLostFolders(PartInfo& part);

// Closes the gaps of freed ids once more than 5000 are free, keeping every
// parent and child reference pointed at the moved nodes, then trims the count
// to the highest valid id and the capacity when more than 3000 are spare.
// What freed nodes left in the table's stores is given back too.
void CompactNodeTable(PartInfo& part);

// Replaces `target` with a copy of `source` (compacted first) that owns its
// own table of exactly nodeCount entries and its own allocation tables.
void CopyCatalogue(PartInfo& source, PartInfo& target);

// Replaces `target` with a catalogue of the same record holding only the
// nodes of `source` that `keep` lists (ascending ids), renumbered as
// compacting would, each keeping its parent and those of its children that
// are kept. Ids below the root keep their numbers. The copy takes memory for
// the kept nodes only.
void CopyKeptNodes(const PartInfo& source, std::span<const uint32_t> keep, PartInfo& target);

// The node's name in its catalogue.
inline std::string_view NameOf(const PartInfo& part, const FileNode& node) { return part.table.Name(node); }
inline std::span<const uint32_t> ChildrenOf(const PartInfo& part, const FileNode& node) {
  return part.table.Children(node);
}

// The explicit extents of a reassembled video: start sector and sector count.
struct Extent {
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
};
void SetExplicitExtents(NodeValue& node, std::span<const Extent> extents);
// The extents of a node of `part` with kExplicitExtents; at most dataRef of
// them and only as many as its bytes hold.
std::vector<Extent> ExplicitExtents(const PartInfo& part, const FileNode& node);

}  // namespace vorsa
