// The index of saved scans ("ScanSave.idx" in the save folder): an 8-byte
// header "RVIDX1" with two zero bytes, then one 2180-byte entry per save,
// oldest first. Texts are UTF-16LE in fixed fields, zero-terminated, the
// rest of each field zero:
//
//   0     4  u32 recovery mode            1136    4  u32 device kind
//   4     4  reserved, 0                  1140  520  source path (260 units)
//   8     8  u64 first sector of the range 1660 520  data file path (260 units)
//   16    8  u64 sectors in the range
//   24    8  u64 sectors of the whole device
//   32   20  read success "%u%%"          (10 units)
//   52   20  completion "%u%%"            (10 units)
//   72   40  save time "YYYY-MM-DD hh:mm:ss" (20 units)
//   112 256  display name, 368 256 model name, 624 256 volume path,
//   880 256  open path                    (128 units each)
//
// The index is replaced whole (a new copy renamed over the old), under a
// lock that two programs saving at once both take, so neither loses the
// other's entry. An entry whose data file is gone is dropped when the index
// is read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/byte_view.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"

namespace vorsa {

inline constexpr size_t kScanSaveHeaderBytes = 8;
inline constexpr size_t kScanSaveEntryBytes = 2180;
inline constexpr char kScanSaveIndexName[] = "ScanSave.idx";

struct ScanSaveEntry {
  RecoveryMode mode = RecoveryMode::None;
  uint64_t rangeStart = 0;
  uint64_t rangeLength = 0;  // sectors
  uint64_t diskSectorCount = 0;
  std::string readSuccess;  // "97%"
  std::string completion;   // "42%"
  std::string saveTime;     // "2026-12-13 14:22:33", local time
  std::string displayName;
  std::string modelName;
  std::string volumePath;
  std::string openPath;
  DeviceKind deviceKind = DeviceKind::None;
  std::string sourcePath;
  std::string dataPath;  // the save's data file
};

// The 2180 bytes of `entry`; texts longer than their fields are cut at a
// character. Nothing when a path would be cut: an entry must lead back to
// its data file and its device (`error` says which path).
std::optional<std::array<uint8_t, kScanSaveEntryBytes>> EncodeScanSaveEntry(const ScanSaveEntry& entry,
                                                                             std::string* error);
Parsed<ScanSaveEntry> DecodeScanSaveEntry(ByteView bytes);

// The index's entries in file order, those whose data file is gone left out.
// Nothing, with the reason, when the index cannot be read or its size is
// not a header and whole entries. A folder without an index has no saves.
std::optional<std::vector<ScanSaveEntry>> ReadScanSaveIndex(const std::filesystem::path& folder, std::string* error);

// Adds `entry` at the end of the index in `folder` (made, with the folder,
// when there is none). False, with the reason, when the index is damaged or
// cannot be written.
bool AppendScanSaveEntry(const std::filesystem::path& folder, const ScanSaveEntry& entry, std::string* error);

// Removes entry `index` (of those ReadScanSaveIndex gives) and its data
// file: only a file the entry names inside `folder` whose name is a save's
// ("Save_*.dat"); a data file elsewhere is the user's and stays
// (`keptFile` says so). A missing data file is fine.
bool DeleteScanSaveEntry(const std::filesystem::path& folder, size_t index, std::string* error,
                         bool* keptFile = nullptr);

}  // namespace vorsa
