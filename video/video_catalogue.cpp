/*
 * Lists rebuilt movies and transport streams as file nodes of a found-files catalogue, and counts
 * the whole ones. NewVideoCatalogue creates root and lost folders and raises the node count to at
 * least kFirstCarvedFileId, where CountWholeVideos starts. ListRebuiltMovies and
 * ListRebuiltStreams name each item and pass it to StoreVideo, which files it under its type's
 * folder with its extents. CountWholeVideos then counts files carrying the explicit-extents flag
 * and no damage flag.
 */
#include "video/video_catalogue.h"

#include <algorithm>

#include "carve/file_types.h"
#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

constexpr TypeId kMtsType = 88;  // 192-byte packets
constexpr TypeId kTsType = 143;  // 188-byte packets
constexpr TypeId kMovType = 67;

// For example, base "1A2B" with damage "no index" and extension "mov" gives "1A2B (no index).mov";
// empty damage gives "1A2B.mov".
std::string WithDamage(std::string base, const std::string& damage, const char* extension) {
  if (!damage.empty()) base += " (" + damage + ")";
  return base + "." + extension;
}

void StoreVideo(PartInfo& catalogue, TypeId type, std::string name, std::span<const Extent> extents, uint64_t size,
                PackedTime created, uint32_t dataOffset, bool damaged) {
  // Nothing is stored for an item without extents or when its type folder cannot be made.
  if (extents.empty() || !EnsureTypeFolder(type, catalogue)) return;
  NodeValue node = MakeNode(static_cast<uint32_t>(type), std::move(name), NodeKind::File);
  node.typeId = static_cast<uint8_t>(type);
  node.locationSector = extents.front().startSector;
  node.size = size;
  node.created = created;
  // Only one time is known, so modified is set to the creation time.
  node.modified = created;
  SetExplicitExtents(node, extents);
  // Explicit extents keep the offset of the data in their first extent here.
  node.filesBelow = dataOffset;
  if (damaged) node.flags |= FileNode::kDamaged;
  StoreNode(catalogue, std::move(node), true);
}

}  // namespace

PartInfo NewVideoCatalogue(const std::string& openPath) {
  PartInfo part;
  part.fsKind = FsKind::FoundFiles;
  part.displayName = GetText("VideoFile");
  part.volumeLabel = part.displayName;
  part.openPath = openPath;
  CreateRootAndLostFolders(part);
  GrowNodeTable(kFirstCarvedFileId, part);
  part.table.nodeCount = std::max(part.table.nodeCount, kFirstCarvedFileId);
  return part;
}

std::string MovieFileName(PackedTime created, uint64_t firstSector, const char* extension, const std::string& damage) {
  // Without a creation time, the name is the first sector in hex. Otherwise that sector follows
  // the date and minute, so two movies from the same minute still get different names.
  if (created == 0) return WithDamage(FormatText("%X", {firstSector}), damage, extension);
  const CivilTime t = DecodePackedTime(created);
  const std::string base = FormatText("%04d-%02d-%02d_%02d%02d_%X",
                                      {int64_t{t.year}, int64_t{t.month}, int64_t{t.day}, int64_t{t.hour},
                                       int64_t{t.minute}, firstSector});
  return WithDamage(base, damage, extension);
}

void ListRebuiltMovies(std::span<const RebuiltMovie> movies, std::span<const MoovInfo> moovs, PartInfo& catalogue) {
  for (const RebuiltMovie& movie : movies) {
    // Movies whose moov index lies outside `moovs` or that have no extents are skipped.
    if (movie.moov >= moovs.size() || movie.extents.empty()) continue;
    const char* extension = MovieExtension(movie.brand);
    // The type is looked up from a made-up file name with the extension; an extension with no
    // known type falls back to kMovType.
    TypeId type = TypeIdFromFileName(std::string("x.") + extension);
    if (!IsFileType(type)) type = kMovType;
    StoreVideo(catalogue, type, MovieFileName(movie.created, movie.extents.front().startSector, extension, movie.damage),
               movie.extents, movie.size, movie.created, 0, movie.damaged());
  }
}

void ListRebuiltStreams(std::span<const RebuiltStream> streams, PartInfo& catalogue) {
  for (const RebuiltStream& stream : streams) {
    // Only 192-byte packets make an .mts file; any other packet size is stored as .ts. Streams
    // have no creation time, so 0 is passed.
    const bool stamped = stream.packetSize == 192;
    const std::string name =
        WithDamage(FormatText("0x%X", {stream.firstSector}), stream.damage, stamped ? "mts" : "ts");
    StoreVideo(catalogue, stamped ? kMtsType : kTsType, name, stream.extents, stream.size, 0, stream.dataOffset,
               stream.damaged());
  }
}

uint32_t CountWholeVideos(const PartInfo& catalogue) {
  uint32_t count = 0;
  const NodeTable& table = catalogue.table;
  // Find may return null for ids with no node, which are skipped.
  for (uint32_t id = kFirstCarvedFileId; id < table.nodeCount; ++id) {
    const FileNode* node = table.Find(id);
    if (node && node->IsFile() && (node->flags & FileNode::kExplicitExtents) && !(node->flags & FileNode::kDamaged))
      ++count;
  }
  return count;
}

}  // namespace vorsa
