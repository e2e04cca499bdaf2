// The data file of a saved scan ("RVD1"): which chunks of the device the
// scan had done, and every hit it had found, with the payload each kind
// carries. Little-endian throughout, texts in UTF-16LE:
//
//   0      4  magic "RVD1"
//   4      4  L: bytes of the device identity text (at most 512)
//   8      L  the identity text
//   8+L    4  M: bytes of the chunk map (one state per 16384-sector chunk of
//             the device: 0 unread, 1 handed out, 2 done; at most 8 MiB)
//   12+L   M  the chunk map
//   12+L+M 8  the next chunk the scan would have read (its first sector)
//   20+L+M 8  first sector of the scan range (chunk-aligned)
//   28+L+M 8  end of the scan range (exclusive, chunk-aligned)
//   36+L+M 4  N: hit records
//   40+L+M    N hit records, in sector order
//
// A hit record is an 18-byte head (u8 kind, u8 flags, u64 sector, u64 the
// second value: a file's size, an ftyp atom's size) and a payload chosen by
// kind (kHitPayloads below). The loader takes nothing from the file on
// trust: every count and length is checked against what is left of the
// file and the format's limits before anything is allocated for it, and a
// save that does not read as one is refused with the field and the reason.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/parse_result.h"
#include "persist/buffered_save_file.h"
#include "scan/hit_store.h"
#include "scan/sector_info.h"

namespace vorsa {

inline constexpr char kSaveMagic[4] = {'R', 'V', 'D', '1'};
inline constexpr uint32_t kMaxIdentityBytes = 512;
inline constexpr uint32_t kMaxChunkMapBytes = 8 * 1024 * 1024;
inline constexpr size_t kHitHeadBytes = 18;
// The MFT-record summary of a file-record hit (kind 224).
inline constexpr size_t kRecordSummaryBytes = 37;
// A name text longer than this is no name carving makes.
inline constexpr uint32_t kMaxNameTextBytes = 2 * 1024;

// What a save holds besides its hits.
struct SavedScanHead {
  std::string identity;          // the device identity text (UTF-8)
  std::vector<uint8_t> chunkMap;  // ChunkState per chunk of the device
  uint64_t position = 0;          // first sector of the next chunk to read
  uint64_t rangeStart = 0;
  uint64_t rangeEnd = 0;          // exclusive
};

struct SavedScan {
  SavedScanHead head;
  std::vector<SectorInfo> hits;  // in file order, which is sector order
};

// The record of one hit, head and payload, appended to `out`. False, with
// the reason, when the hit holds more than its payload's fields can say.
bool AppendHitRecord(const SectorInfo& hit, std::vector<uint8_t>& out, std::string* error);

// Told after every few thousand records (done, total), and once at the end.
using SaveProgress = std::function<void(uint64_t done, uint64_t total)>;

// Writes the whole data file into `file` (opened for writing; not closed).
// False, with the reason, when a write failed or a hit could not be written.
bool WriteScanData(BufferedSaveFile& file, const SavedScanHead& head, const HitStore& hits,
                   const SaveProgress& progress, std::string* error);

// What the device being resumed must be for the save to fit it.
struct SaveExpectation {
  uint64_t chunkCount = 0;       // of the device's chunk map
  uint64_t diskSectorCount = 0;  // hits lie below it
  // Compares the save's identity text with the device's; the reason it is
  // another device, or none. Checked before the rest of the file is read.
  std::function<std::optional<std::string>(const std::string& identity)> sameDevice;
};

enum class LoadRefusal : uint8_t {
  None,
  Unreadable,   // the file cannot be opened or read
  Damaged,      // it does not read as a saved scan
  OtherDevice,  // it is a save of another device
  Stopped,      // the load was asked to stop
};

struct LoadedScan {
  std::optional<SavedScan> scan;
  LoadRefusal refusal = LoadRefusal::None;
  std::string reason;  // why it was refused
  explicit operator bool() const { return scan.has_value(); }
};

// Reads the data file in `file` (opened for reading). `stop` is asked
// before every record.
LoadedScan ReadScanData(BufferedSaveFile& file, const SaveExpectation& expected, const std::function<bool()>& stop,
                        const SaveProgress& progress);

}  // namespace vorsa
