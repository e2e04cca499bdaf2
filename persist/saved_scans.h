// Saved scans: writing what a scan has done so far, finding a save again,
// and loading it so that the scan goes on from where it was, reading none of
// the chunks the save holds as done.
//
// A save is two files: its data file ("RVD1", saved_scan_file.h) and an
// entry in the save folder's index ("ScanSave.idx", scan_save_index.h). The
// data file is written whole and put in place first; the entry is added only
// then, so the index never lists a save that is not there in full.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/records.h"
#include "persist/saved_scan_file.h"
#include "persist/scan_save_index.h"
#include "scan/hit_store.h"
#include "scan/scan_session.h"
#include "scan/scan_state.h"
#include "scan/scheduler.h"

namespace vorsa {

// Where saves and their index are kept unless the user names another
// folder: $XDG_DATA_HOME/vorsa/ScanSave (~/.local/share/vorsa/ScanSave).
std::filesystem::path ScanSaveFolder();

// A consistent copy of what a save writes, taken while nothing changes it:
// between two chunks of a running scan, or once its handler has left the
// chunk loop. Chunks read but not handled yet count as unread, so that a
// save never says "done" for a chunk whose hits it does not hold.
struct ScanSnapshot {
  DiskInfo device;                // as scanned, its mode settled
  std::vector<uint8_t> chunkMap;  // a ChunkState per chunk of the device
  uint64_t rangeStart = 0;        // first chunk of the scan range
  uint64_t rangeEnd = 0;          // the sector after its last chunk
  HitStore hits;
  uint32_t readsFailed = 0;  // of the scan's chunk reads
  uint32_t readsTotal = 0;
};

ScanSnapshot TakeScanSnapshot(const DiskInfo& device, const ScanScheduler& scheduler, const HitStore& hits,
                              const ReadCounters& reads);
// The same of a scan's state (its device, scheduler, hits and chunk reads).
ScanSnapshot TakeScanSnapshot(const ScanState& scan);

// The index entry of a save of `snapshot` written to `dataPath` at `now`.
ScanSaveEntry EntryOf(const ScanSnapshot& snapshot, const std::filesystem::path& dataPath, std::time_t now);

// Where a save goes: a new file in the folder ("Save_YYYYMMDD_hhmmss.dat",
// with "_2", "_3", ... when a save of the same second is there), or the
// file the user named, replaced whole. Either way it is listed in the
// folder's index.
struct SaveTarget {
  std::filesystem::path folder = ScanSaveFolder();
  std::optional<std::filesystem::path> file;
};

struct SaveOutcome {
  bool written = false;          // the data file is in place
  bool listed = false;           // and its entry in the index
  std::filesystem::path dataPath;
  std::string error;             // why not
  explicit operator bool() const { return written && listed; }
};

// Writes a save of `snapshot` (SaveDiskScanDataThread's work), posting its
// progress as kind 8. A save into the folder whose entry cannot be added is
// removed again: nothing would find it.
SaveOutcome SaveScanData(const ScanSnapshot& snapshot, const SaveTarget& target = {});

// Reads the save at `path` for a scan of `device`, posting its progress as
// kind 7; refused (with the reason) when it is damaged, of another device,
// or `stop` says so.
LoadedScan LoadScanData(const std::filesystem::path& path, const DiskInfo& device,
                        const std::function<bool()>& stop = {});

// Puts a loaded save in place for the scan: its chunk states (those handed
// out but not done become unread) and its hits. False when `word` asks for
// a stop midway.
bool ApplySavedScan(SavedScan scan, ChunkBitmap& bitmap, HitStore& hits, const ScanTask& word);

// Hooks a scan of a device whose `saveFilePath` names the save it goes on
// from: `loaded` (read beforehand) is put in place as the scan prepares, so
// that it reads none of the chunks the save holds as done.
void ResumeLoadedScan(ScanHooks& hooks, std::shared_ptr<SavedScan> loaded);

// The same for a save read as the scan prepares, on the scan's thread; a
// save that is refused is told to `refused` with its reason (the scan then
// starts afresh).
void ResumeSaveFile(ScanHooks& hooks, std::function<void(const LoadedScan& refusal)> refused);

// Hooks a scan so that it saves what it has done whenever it ends,
// finished or stopped, to `target`; `outcome` says how the save went once
// the scan has ended.
void SaveAtEveryEnd(ScanHooks& hooks, SaveTarget target, std::shared_ptr<SaveOutcome> outcome);

// The newest entry of `entries` made of `device` (display name, model and
// open path alike, letter case aside: a save of the whole disk or of any of
// its volumes), as a scan start offers to resume it.
std::optional<size_t> ChooseSavedScan(const DiskInfo& device, const std::vector<ScanSaveEntry>& entries);

// The device to scan for the chosen `entry`: the image it names, the folder
// (`folderDevice` makes it from the devices listed), the volume or the disk
// of `devices` it was made of; with the save to resume and its mode. None
// when the device is not there.
std::optional<DiskInfo> ResolveSavedScan(const ScanSaveEntry& entry, const std::vector<DiskInfo>& devices,
                                         const std::function<std::optional<DiskInfo>(const std::string& folder)>& folderDevice);

}  // namespace vorsa
