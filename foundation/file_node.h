// The found-file record and the node table a catalogue owns.
//
// The operations on node tables (storing, linking, compacting, splitting)
// belong to the catalogue library; the types live here because every
// partition record owns one table.
//
// A table holds millions of nodes on a large volume, so a node is a packed
// record of fixed size with no heap object of its own: its name, its child
// list and the bytes that say where its data lies are kept by the table,
// each kind in one shared store, and read through the table (Name,
// Children, DataExtents). Producers hand StoreNode a NodeValue, which carries
// the name and those bytes as ordinary values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/packed_store.h"

namespace vorsa {

// Local time in 32 bits: year - 1980 in bits 26..31, month 22..25, day 17..21,
// hour 12..16, minute 6..11, second 0..5; 0 means unknown.
using PackedTime = uint32_t;

struct CivilTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Out-of-range fields are brought into range rather than refused, because
// file-system timestamps are often damaged: years before 1900 count as 1900,
// a bad month or day becomes 1, hours, minutes and seconds are capped. The
// year wraps modulo 64 as the 6-bit field does.
constexpr PackedTime EncodePackedTime(const CivilTime& t) {
  const int year = t.year < 1900 ? 1900 : t.year;
  const uint32_t yearField = static_cast<uint32_t>(((year - 1980) % 64 + 64) % 64);
  const uint32_t month = t.month >= 1 && t.month <= 12 ? static_cast<uint32_t>(t.month) : 1;
  const uint32_t day = t.day >= 1 && t.day <= 31 ? static_cast<uint32_t>(t.day) : 1;
  const uint32_t hour = t.hour < 0 ? 0 : t.hour > 23 ? 23 : static_cast<uint32_t>(t.hour);
  const uint32_t minute = t.minute < 0 ? 0 : t.minute > 59 ? 59 : static_cast<uint32_t>(t.minute);
  const uint32_t second = t.second < 0 ? 0 : t.second > 59 ? 59 : static_cast<uint32_t>(t.second);
  return yearField << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second;
}

constexpr CivilTime DecodePackedTime(PackedTime v) {
  return CivilTime{static_cast<int>(v >> 26) + 1980, static_cast<int>((v >> 22) & 15), static_cast<int>((v >> 17) & 31),
                   static_cast<int>((v >> 12) & 31), static_cast<int>((v >> 6) & 63), static_cast<int>(v & 63)};
}

// The node kind is bits 3..4 of the flags: in use, folder.
enum class NodeKind : uint8_t { DeletedFile = 0, File = 1, DeletedFolder = 2, Folder = 3 };

struct FileNode {
  // flags
  static constexpr uint16_t kResident = 0x01;         // data inside the NTFS record at locationSector
  static constexpr uint16_t kCheckStateMask = 0x06;   // explorer's check state, bits 1..2
  static constexpr uint16_t kInUse = 0x08;            // not deleted
  static constexpr uint16_t kFolder = 0x10;
  static constexpr uint16_t kSearchMatch = 0x20;      // matches the active search
  static constexpr uint16_t kExplicitExtents = 0x40;  // dataExtents holds dataRef 16-byte extents
  static constexpr uint16_t kThumbStateMask = 0x180;  // thumbnail view's state, bits 7..8
  // The file system's recycle-bin folder. Its name is a language text, so it
  // is found by this mark: a catalogue outlives a change of language.
  static constexpr uint16_t kRecycleBin = 0x200;
  static constexpr uint16_t kCompressed = 0x400;      // NTFS: LZNT1 in units of 16 clusters
  static constexpr uint16_t kEncrypted = 0x800;       // NTFS: stored encrypted, read as it lies
  // A reassembled file that could not be found whole: its extents hold what
  // was found, and its name says what is missing.
  static constexpr uint16_t kDamaged = 0x1000;

  uint32_t id = 0;        // equal to the node's index in its table; 0 when unused
  uint32_t parentId = 0;  // id of the parent folder
  // The name (UTF-8) in the table's names.
  uint32_t nameAt = 0;
  uint16_t nameBytes = 0;
  uint16_t flags = 0;
  ChildLists::List children;  // ids of the children (folders only), in the table's lists
  uint32_t filesBelow = 0;  // files below a folder; for explicit extents the data offset
  uint32_t dataRef = 0;     // producer dependent
  uint64_t locationSector = 0;  // producer dependent
  uint64_t size = 0;
  PackedTime created = 0;
  PackedTime modified = 0;
  // Producer-dependent bytes on where the data lies (dataExtents), in the
  // table's data store; 0 for none.
  uint32_t dataAt = 0;
  uint32_t thumbRef = 0;
  // NTFS: the file's MFT record and that record's sequence number, where its
  // attributes and a resident value are read again. The id is the
  // catalogue's own number, which splitting and compacting change: nothing
  // on the disk is looked up by it.
  uint32_t mftRecord = 0;
  uint16_t mftSequence = 0;
  uint8_t typeId = 238;  // no type

  NodeKind kind() const { return static_cast<NodeKind>((flags >> 3) & 3); }
  void SetKind(NodeKind k) {
    flags = static_cast<uint16_t>((flags & ~(kInUse | kFolder)) | (static_cast<uint16_t>(k) << 3));
  }
  bool IsFolder() const { return (flags & kFolder) != 0; }
  bool IsFile() const { return !IsFolder(); }
  bool InUse() const { return (flags & kInUse) != 0; }
};

// A node with its name and its data bytes held as values, outside any
// table: what producers hand StoreNode, which moves them into the table's
// stores, and what readers outside a catalogue's lock are handed.
struct NodeValue : FileNode {
  std::string name;                  // UTF-8
  std::vector<uint8_t> dataExtents;  // producer dependent
};

// No id reaches this, whatever a producer allows: one past the highest id,
// the signed file count and every count of nodes then stay within 32 bits.
constexpr uint32_t kNodeIdCeiling = 0x80000000;

// Owned by exactly one partition record; moving the record moves the table.
// Slots past nodeCount and freed slots hold an unused record (id 0).
//
// Readers reach a node by id (Find), its name as a view (Name), its children
// by position (Children), and where its data lies (DataExtents). A view or a
// span stays good while nothing is stored into the table; the node records
// themselves never move while the table grows.
class NodeTable {
 public:
  uint32_t nodeCount = 0;  // one past the highest id in use
  int32_t fileCount = 0;
  uint32_t idLimit = kNodeIdCeiling;  // ids at or above it are refused

  NodeTable() = default;
  NodeTable(NodeTable&&) noexcept = default;
  NodeTable& operator=(NodeTable&&) noexcept = default;
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  // Ids below the capacity can be stored without growing.
  uint32_t capacity() const { return nodes_.size(); }
  // Every lookup goes through this test; an invalid slot is absent.
  bool IsValid(uint32_t id) const {
    if (id == 0 || id >= nodeCount || id >= nodes_.size()) return false;
    const FileNode* node = nodes_.Peek(id);
    return node && node->id == id;
  }
  FileNode* Find(uint32_t id) { return IsValid(id) ? nodes_.Peek(id) : nullptr; }
  const FileNode* Find(uint32_t id) const { return IsValid(id) ? nodes_.Peek(id) : nullptr; }
  // The record in slot `id` (below the capacity), valid or not.
  FileNode& Slot(uint32_t id) { return nodes_.Slot(id); }

  // Sets the capacity (growing or trimming); slots at or past it are dropped.
  void SetCapacity(uint32_t capacity) { nodes_.Resize(capacity); }

  std::string_view Name(const FileNode& node) const { return names_.Text(node.nameAt, node.nameBytes); }
  // Names longer than 65,535 bytes are cut; no file system has them.
  void SetName(FileNode& node, std::string_view name);

  std::span<const uint32_t> Children(const FileNode& node) const { return children_.Of(node.children); }
  // False when memory runs out; the list is then as it was.
  bool AddChild(FileNode& folder, uint32_t childId) { return children_.Append(folder.children, childId); }
  bool SetChildren(FileNode& folder, std::span<const uint32_t> ids) { return children_.Assign(folder.children, ids); }
  bool ReserveChildren(FileNode& folder, uint32_t count) { return children_.Reserve(folder.children, count); }
  // Takes `childId` out of the folder's list, keeping the order of the rest.
  void RemoveChild(FileNode& folder, uint32_t childId);
  // Empties every child list, keeping room for `words` ids and list heads
  // about to be stored.
  void ClearChildren(size_t words = 0);
  // Copies the child lists of the valid nodes close together once the lists
  // left behind by lists that grew take more room than those in use.
  void PackChildren();

  std::span<const uint8_t> DataExtents(const FileNode& node) const;
  void SetDataExtents(FileNode& node, std::span<const uint8_t> bytes);

  // The node with its name and data bytes as values.
  NodeValue ValueOf(const FileNode& node) const;

  // Moves the name and data of a node of another table into this one.
  void CopyStrings(FileNode& node, const NodeTable& from);
  // Copies the names and data of the valid nodes close together once more
  // than a quarter of the stores holds what freed or renamed nodes left.
  void PackStrings();

  // Bytes the table takes, for memory figures.
  size_t MemoryBytes() const;

 private:
  BlockArray<FileNode> nodes_;
  ByteArena names_;
  ByteArena data_;
  ChildLists children_;
};

}  // namespace vorsa
