// The Windows recycle bin on NTFS: "$RECYCLE.BIN\<user SID>\" holds each
// recycled item as "$R<id><ext>" (the file or folder itself) beside
// "$I<id><ext>", a small file saying where the item came from.
//
// $I file, version 1 (Vista to 8.1):
//     0  u64  version, 1       8  u64  original size    16  u64  deletion time (FILETIME)
//    24  u16[260]  original path, NUL-terminated
// $I file, version 2 (Windows 10 on):
//     0  u64  version, 2       8  u64  original size    16  u64  deletion time
//    24  u32  path length in UTF-16 units, its NUL included
//    28  u16[length]  original path
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/tree.h"
#include "device/sector_reader.h"
#include "filesys/parse_file_sys.h"
#include "foundation/byte_view.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"

namespace vorsa {

// $I files are a few hundred bytes; larger ones are not taken for them.
constexpr uint64_t kLargestRecycleInfo = 10240;

struct RecycleInfo {
  uint64_t version = 0;
  uint64_t originalSize = 0;
  uint64_t deletedAt = 0;             // FILETIME
  std::string originalPath;           // "C:\Users\ann\report.docx"
  std::vector<std::string> folders;   // "C:", "Users", "ann"
  std::string name;                   // "report.docx"
};

// Decodes a $I file of either version. Damaged when the path is empty, runs
// past the file, or has a component a folder cannot be named ("." or "..").
Parsed<RecycleInfo> ParseRecycleInfo(ByteView bytes, uint64_t deviceOffset);

// Reads and decodes the $I file of catalogue node `info`.
Parsed<RecycleInfo> ReadRecycleInfoName(const FileNode& info, const PartInfo& part, const DeviceHandle& device,
                                        const ParseJob& job);

// Gives recycled items back their names and folders: each "$R…" entry of a
// user folder in the recycle bin whose "$I…" partner can be read is renamed
// to its original name and moved into folders rebuilt from its original path
// below the user folder (…\S-1-5-…\C:\Users\ann\report.docx), and the "$I…"
// entry is dropped. Pairs whose $I file cannot be read keep their names; the
// reasons go to the job's diagnostics. Runs as the last step of linking an
// NTFS catalogue, whose recycle-bin folder is marked (MarkRecycleBin); the
// pass reads the $I files from `device`, which must outlive it.
RecycleBinPass MakeRecycleBinPass(const DeviceHandle& device, const ParseJob& job);

}  // namespace vorsa
