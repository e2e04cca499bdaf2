#include "recovery/file_system_data.h"

namespace vorsa {

// MERGE SEAM (ntfs): the NTFS parser's LocateNtfsNodeData gives the data's
// pieces (stored runs, holes, LZNT1 units), its initialized size and, for a
// resident stream, its record; mapped onto FileDataLayout here, with the
// parser's LZNT1 decoder as decodeUnit and its record fixup as the resident
// record check.
LocatedData LocateNtfsData(const FileNode&, const PartInfo&) {
  return LocatedData{std::nullopt, "NTFS file data cannot be read by this build yet"};
}

// MERGE SEAM (fat): FollowFatChain and FollowExfatChain give the cluster
// list; consecutive clusters become one stored piece.
LocatedData LocateFatData(const FileNode&, const PartInfo&) {
  return LocatedData{std::nullopt, "FAT and exFAT file data cannot be read by this build yet"};
}

}  // namespace vorsa
