/*
 * Saves a running scan to a data file and a list entry, reads a save back, and finds which present
 * device a listed save belongs to. TakeScanSnapshot copies the scheduler's chunk states, the hits
 * and the read counters; SaveScanData turns that into a head for WriteScanData, places the file,
 * and then lists it through an entry built by EntryOf. LoadScanData reads a file against what the
 * given device must be, checking the identity before anything else. ResumeLoadedScan and
 * ResumeSaveFile install the loadSavedScan hook, which fills the bitmap and hit store through
 * ApplySavedScan. ChooseSavedScan and ResolveSavedScan pick a listed save for a device, or a
 * device for a listed save.
 */
#include "persist/saved_scans.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>

#include "device/source_info.h"
#include "foundation/paths.h"
#include "foundation/status_slot.h"
#include "foundation/texts.h"
#include "persist/device_identity.h"
#include "scan/video_fragments.h"

namespace vorsa {
namespace {

// Rounds up, so a partial last chunk still gets a state: a device one sector past a chunk boundary
// gets one more chunk, and zero sectors give zero chunks.
uint64_t ChunkCountOf(uint64_t diskSectorCount) { return (diskSectorCount + kChunkSectors - 1) / kChunkSectors; }

std::tm LocalTime(std::time_t when) {
  // Value-initialized, so if localtime_r fails the fields read as zeros rather than garbage.
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

// Fixed-width fields, so these texts sort in the same order as the times; ChooseSavedScan compares
// them as text.
std::string SaveTimeText(std::time_t when) {
  const std::tm t = LocalTime(when);
  return FormatText("%04u-%02u-%02u %02u:%02u:%02u",
                    {uint64_t(t.tm_year + 1900), uint64_t(t.tm_mon + 1), uint64_t(t.tm_mday), uint64_t(t.tm_hour),
                     uint64_t(t.tm_min), uint64_t(t.tm_sec)});
}

// "Save_20261213_142233.dat", then "Save_20261213_142233_2.dat", ...: two
// saves in one second keep both.
std::filesystem::path SaveFileName(const std::filesystem::path& folder, std::time_t when, unsigned attempt) {
  const std::tm t = LocalTime(when);
  std::string name = FormatText("Save_%04u%02u%02u_%02u%02u%02u",
                                {uint64_t(t.tm_year + 1900), uint64_t(t.tm_mon + 1), uint64_t(t.tm_mday),
                                 uint64_t(t.tm_hour), uint64_t(t.tm_min), uint64_t(t.tm_sec)});
  // Attempt 0 takes no suffix and attempt 1 takes "_2", so the first retry reads as the second
  // save of that second.
  if (attempt > 0) name += "_" + std::to_string(attempt + 1);
  return folder / (name + ".dat");
}

// A zero whole gives "0%" instead of dividing by zero; integer division truncates, so 2 of 3 gives
// "66%".
std::string Percent(uint64_t part, uint64_t whole) { return std::to_string(whole == 0 ? 0 : part * 100 / whole) + "%"; }

bool MakeFolder(const std::filesystem::path& folder, std::string* error) {
  std::error_code made;
  // An error here is ignored, because mkdir below then fails and reports the folder.
  std::filesystem::create_directories(folder.parent_path(), made);
  // mkdir's own mode: the saves say what is on the user's disks.
  if (::mkdir(folder.c_str(), 0700) == 0 || std::filesystem::is_directory(folder, made)) return true;
  *error = "cannot make the folder " + folder.string();
  return false;
}

std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(path, error);
  // Falls back to the path as given when it cannot be resolved.
  return error ? path : absolute;
}

// The identity a save's data file was made with; nothing when the file is
// no save.
std::optional<DeviceIdentity> SavedIdentity(const std::filesystem::path& path) {
  std::optional<DeviceIdentity> identity;
  BufferedSaveFile file = BufferedSaveFile::ForReading(path);
  SaveExpectation expected;
  // Read up to the identity only: the check ends the read there.
  expected.sameDevice = [&](const std::string& text) -> std::optional<std::string> {
    identity = ParseIdentityText(text);
    // Always returns a reason, so ReadScanData stops just after the identity as if the save were
    // of another device; the parsed identity is kept in the capture.
    return std::string("read no further");
  };
  ReadScanData(file, expected, {}, {});
  return identity;
}

bool SameText(std::string_view a, std::string_view b) {
  // Lowercases byte by byte, so only single-byte letters compare without case.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::filesystem::path ScanSaveFolder() { return OwnFilesFolder() / "ScanSave"; }

ScanSnapshot TakeScanSnapshot(const DiskInfo& device, const ScanScheduler& scheduler, const HitStore& hits,
                              const ReadCounters& reads) {
  ScanSnapshot snapshot;
  snapshot.device = device;
  const ChunkBitmap& bitmap = scheduler.bitmap();
  snapshot.chunkMap.resize(bitmap.size());
  for (uint64_t chunk = 0; chunk < bitmap.size(); ++chunk) {
    // Only Processed survives: a chunk that was handed out but not finished is saved as Unread, so
    // resuming reads it again.
    const ChunkState state = bitmap.Get(chunk * kChunkSectors);
    snapshot.chunkMap[chunk] = static_cast<uint8_t>(state == ChunkState::Processed ? state : ChunkState::Unread);
  }
  snapshot.rangeStart = scheduler.rangeStart();
  // Adding one chunk to the scheduler's rangeEnd gives the exclusive end the file stores; an empty
  // range is saved as start..start.
  snapshot.rangeEnd = scheduler.rangeEmpty() ? scheduler.rangeStart() : scheduler.rangeEnd() + kChunkSectors;
  snapshot.hits = hits;
  snapshot.readsFailed = reads.failed();
  snapshot.readsTotal = reads.total();
  return snapshot;
}

ScanSnapshot TakeScanSnapshot(const ScanState& scan) {
  return TakeScanSnapshot(scan.device, scan.scheduler, scan.hits, *scan.reads);
}

ScanSaveEntry EntryOf(const ScanSnapshot& snapshot, const std::filesystem::path& dataPath, std::time_t now) {
  const DiskInfo& device = snapshot.device;
  ScanSaveEntry entry;
  entry.mode = device.recoveryMode;
  entry.rangeStart = snapshot.rangeStart;
  entry.rangeLength = snapshot.rangeEnd - snapshot.rangeStart;
  entry.diskSectorCount = device.diskSectorCount;
  // No reads yet counts as full success rather than 0%.
  entry.readSuccess =
      snapshot.readsTotal == 0 ? "100%" : Percent(snapshot.readsTotal - snapshot.readsFailed, snapshot.readsTotal);
  const uint64_t first = snapshot.rangeStart / kChunkSectors;
  const uint64_t end = snapshot.rangeEnd / kChunkSectors;
  uint64_t done = 0;
  // Bounded by the map size as well, so a range reaching past the map counts the missing chunks as
  // not done; a range of chunks 0..4 with three processed gives "75%".
  for (uint64_t chunk = first; chunk < std::min<uint64_t>(end, snapshot.chunkMap.size()); ++chunk)
    done += snapshot.chunkMap[chunk] == static_cast<uint8_t>(ChunkState::Processed);
  entry.completion = Percent(done, end - first);
  entry.saveTime = SaveTimeText(now);
  entry.displayName = device.displayName;
  entry.modelName = device.modelName;
  entry.volumePath = device.volumePath;
  entry.openPath = device.openPath;
  entry.deviceKind = device.deviceKind;
  // Image paths are made absolute so a later resume from another working folder still finds the
  // image.
  entry.sourcePath = device.deviceKind == DeviceKind::Image ? Absolute(device.sourcePath).string() : device.sourcePath;
  entry.dataPath = dataPath.string();
  return entry;
}

SaveOutcome SaveScanData(const ScanSnapshot& snapshot, const SaveTarget& target) {
  SaveOutcome outcome;
  if (!MakeFolder(target.folder, &outcome.error)) return outcome;
  const std::time_t started = std::time(nullptr);
  BufferedSaveFile file =
      BufferedSaveFile::ForWriting(target.file ? *target.file : SaveFileName(target.folder, started, 0));
  SavedScanHead head;
  head.identity = IdentityText(IdentifyDevice(snapshot.device));
  head.chunkMap = snapshot.chunkMap;
  head.rangeStart = snapshot.rangeStart;
  head.rangeEnd = snapshot.rangeEnd;
  // The next position is the first Unread chunk at or after the range's first chunk, as a sector,
  // capped at the range end; with chunks 2 and 3 processed and 4 unread it is 4 chunks' worth of
  // sectors, and with none unread it is the range end.
  const auto first = std::find(snapshot.chunkMap.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(snapshot.rangeStart / kChunkSectors, snapshot.chunkMap.size())),
                               snapshot.chunkMap.end(), static_cast<uint8_t>(ChunkState::Unread));
  head.position = std::min<uint64_t>(static_cast<uint64_t>(first - snapshot.chunkMap.begin()) * kChunkSectors,
                                     snapshot.rangeEnd);
  const SaveProgress progress = [](uint64_t done, uint64_t total) {
    Status().PostStatus(SavedScanStatus{true, static_cast<uint32_t>(done), static_cast<uint32_t>(total)});
  };
  std::filesystem::path placed = target.file ? *target.file : std::filesystem::path();
  // Short-circuits: a file that did not open is never written, and a failed write is never closed
  // as a save.
  const bool written =
      file.ok() && WriteScanData(file, head, snapshot.hits, progress, &outcome.error) &&
      (target.file ? file.Close()
                   : file.CloseAsNew([&](unsigned attempt) { return SaveFileName(target.folder, started, attempt); },
                                     &placed));
  if (!written) {
    // The writer's own reason comes first; the file's error fills in when the writer gave none.
    if (outcome.error.empty()) outcome.error = file.error();
    return outcome;
  }
  outcome.written = true;
  outcome.dataPath = Absolute(placed);
  outcome.listed =
      AppendScanSaveEntry(target.folder, EntryOf(snapshot, outcome.dataPath, std::time(nullptr)), &outcome.error);
  // A fresh file that did not make it into the list would never be offered, so it is removed; a
  // named target file is kept.
  if (!outcome.listed && !target.file) {
    std::error_code ignored;
    std::filesystem::remove(outcome.dataPath, ignored);
    outcome.written = false;
  }
  return outcome;
}

LoadedScan LoadScanData(const std::filesystem::path& path, const DiskInfo& device, const std::function<bool()>& stop) {
  BufferedSaveFile file = BufferedSaveFile::ForReading(path);
  SaveExpectation expected;
  // Both come from the device, so the loader can refuse a chunk map or hit sectors that do not fit
  // it.
  expected.chunkCount = ChunkCountOf(device.diskSectorCount);
  expected.diskSectorCount = device.diskSectorCount;
  expected.sameDevice = [&device](const std::string& text) -> std::optional<std::string> {
    const std::optional<DeviceIdentity> saved = ParseIdentityText(text);
    // A save whose identity text cannot be parsed is refused rather than applied to any device.
    if (!saved) return std::string("the save does not say which device it was made of");
    return IdentityDifference(*saved, IdentifyDevice(device));
  };
  const SaveProgress progress = [](uint64_t done, uint64_t total) {
    Status().PostStatus(SavedScanStatus{false, static_cast<uint32_t>(done), static_cast<uint32_t>(total)});
  };
  LoadedScan loaded = ReadScanData(file, expected, stop, progress);
  // What the video hits' records leave out is read again from the device.
  if (loaded)
    if (const std::optional<DeviceHandle> reader = OpenDevice(device)) RestoreSavedVideoHits(loaded.scan->hits, *reader);
  return loaded;
}

bool ApplySavedScan(SavedScan scan, ChunkBitmap& bitmap, HitStore& hits, const ScanTask& word) {
  const std::vector<uint8_t>& map = scan.head.chunkMap;
  // Every chunk of the bitmap is set, so chunks past the saved map, and any state other than
  // Processed, start as Unread.
  for (uint64_t chunk = 0; chunk < bitmap.size(); ++chunk) {
    const bool done = chunk < map.size() && map[chunk] == static_cast<uint8_t>(ChunkState::Processed);
    bitmap.Set(chunk * kChunkSectors, done ? ChunkState::Processed : ChunkState::Unread);
  }
  return hits.LoadHits(std::move(scan.hits), word);
}

void ResumeLoadedScan(ScanHooks& hooks, std::shared_ptr<SavedScan> loaded) {
  // The save is shared and captured by copy; the mutable lambda resets its own copy after moving
  // the scan out, so any later call returns false.
  hooks.sources.loadSavedScan = [loaded](const DiskInfo&, ChunkBitmap& bitmap, HitStore& hits,
                                         const ScanTask& task) mutable {
    if (!loaded) return false;
    // A save is resumed once: its hits move into the store.
    SavedScan scan = std::move(*loaded);
    loaded.reset();
    return ApplySavedScan(std::move(scan), bitmap, hits, task);
  };
}

void ResumeSaveFile(ScanHooks& hooks, std::function<void(const LoadedScan& refusal)> refused) {
  hooks.sources.loadSavedScan = [refused](const DiskInfo& device, ChunkBitmap& bitmap, HitStore& hits,
                                          const ScanTask& task) {
    // The load checks for a stop request before each record, so stopping the task ends a long
    // load.
    LoadedScan loaded = LoadScanData(device.saveFilePath, device, [&task] { return task.Is(RunState::StopRequested); });
    if (!loaded) {
      if (refused) refused(loaded);
      return false;
    }
    return ApplySavedScan(std::move(*loaded.scan), bitmap, hits, task);
  };
}

void SaveAtEveryEnd(ScanHooks& hooks, SaveTarget target, std::shared_ptr<SaveOutcome> outcome) {
  hooks.saveOffer = SaveOffer::EveryEnd;
  // Every scan end overwrites the shared outcome, so the caller sees only the latest save's
  // result.
  hooks.saveScan = [target = std::move(target), outcome](ScanState& scan) {
    *outcome = SaveScanData(TakeScanSnapshot(scan), target);
    return bool(*outcome);
  };
}

std::optional<size_t> ChooseSavedScan(const DiskInfo& device, const std::vector<ScanSaveEntry>& entries) {
  std::optional<size_t> newest;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ScanSaveEntry& entry = entries[i];
    // A save belongs to the device when all three names match, ignoring case.
    const bool same = SameText(entry.displayName, device.displayName) && SameText(entry.modelName, device.modelName) &&
                      SameText(entry.openPath, device.openPath);
    // The time texts sort as the times do; of two in one second the later entry is newer.
    if (same && (!newest || entry.saveTime >= entries[*newest].saveTime)) newest = i;
  }
  return newest;
}

// Image saves are described again from their path, folder saves through the caller's callback, and
// disk and volume saves by identity, because their open paths can change.
std::optional<DiskInfo> ResolveSavedScan(const ScanSaveEntry& entry, const std::vector<DiskInfo>& devices,
                                         const std::function<std::optional<DiskInfo>(const std::string& folder)>& folderDevice) {
  std::optional<DiskInfo> device;
  switch (entry.deviceKind) {
    case DeviceKind::Image: {
      std::string error;
      device = DescribeSource(entry.sourcePath, &error);
      break;
    }
    case DeviceKind::Folder:
      if (folderDevice) device = folderDevice(entry.sourcePath);
      break;
    case DeviceKind::Volume:
    case DeviceKind::Disk: {
      // /dev names change with every re-plug: the disk is the one whose
      // identity the save holds, its volume the one at the same place.
      const std::optional<DeviceIdentity> saved = SavedIdentity(entry.dataPath);
      if (!saved) break;
      // Caches each open path's identity comparison, so a disk is identified once however many
      // candidates share it.
      std::map<std::string, bool> sameDisk;  // by open path
      const auto onSavedDisk = [&](const DiskInfo& candidate) {
        const auto known = sameDisk.find(candidate.openPath);
        if (known != sameDisk.end()) return known->second;
        return sameDisk[candidate.openPath] = !IdentityDifference(*saved, IdentifyDevice(candidate));
      };
      for (const DiskInfo& candidate : devices) {
        // Devices of another kind, or ones that report why they cannot be opened, are never
        // chosen.
        if (candidate.deviceKind != entry.deviceKind || !candidate.openRefusal.empty()) continue;
        // A volume must also begin at the saved range's start; a disk is matched by identity
        // alone.
        const bool samePlace = entry.deviceKind == DeviceKind::Disk ||
                               ChunkStart(candidate.firstSector) == entry.rangeStart;
        if (samePlace && onSavedDisk(candidate)) {
          device = candidate;
          break;
        }
      }
      break;
    }
    case DeviceKind::None: break;
  }
  if (!device) return std::nullopt;
  // The resolved device carries the save's path and mode, so ResumeSaveFile's hook loads that
  // file.
  device->saveFilePath = entry.dataPath;
  device->recoveryMode = entry.mode;
  return device;
}

}  // namespace vorsa
