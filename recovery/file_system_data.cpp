#include "recovery/file_system_data.h"

#include <algorithm>

#include "filesys/fat_file_data.h"

namespace vorsa {

// MERGE SEAM (ntfs): the NTFS parser's LocateNtfsNodeData gives the data's
// pieces (stored runs, holes, LZNT1 units), its initialized size and, for a
// resident stream, its record; mapped onto FileDataLayout here, with the
// parser's LZNT1 decoder as decodeUnit and its record fixup as the resident
// record check.
LocatedData LocateNtfsData(const FileNode&, const PartInfo&) {
  return LocatedData{std::nullopt, "NTFS file data cannot be read by this build yet"};
}

// The clusters the chain (or an exFAT file's contiguous run) gives, joined
// where they follow one another; an exFAT file's bytes past its valid data
// length read as zeros.
LocatedData LocateFatData(const FileNode& node, const PartInfo& part) {
  const std::optional<FileDataExtents> data = LocateFatFileData(part, node.id);
  if (!data) return LocatedData{std::nullopt, "its clusters do not lie on the volume"};
  LocatedData located = ExtentLayout(data->extents, 0, node.size);
  if (located) located.layout->validLength = std::min(data->storedBytes, node.size);
  return located;
}

}  // namespace vorsa
