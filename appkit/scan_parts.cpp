/*
 * Builds one scan's parts and wires them into the hooks a scan session calls. The hooks hold
 * pointers into ScanParts and their lambdas capture it by reference, so it must outlive the
 * session that runs them. The deep scan always processes file-scan chunks. The video reassembly
 * runs either beside it or alone on the fragment streams, and ScanVideos later picks whichever
 * ran.
 */
#include "appkit/scan_parts.h"

#include "device/disk_of.h"
#include "filesys/free_space.h"
#include "foundation/config.h"
#include "foundation/paths.h"
#include "layout/volume_boot.h"
#include "scan/fragment_catalogues.h"

namespace vorsa {

// The deep scan takes pointers to diagnostics and carving, which are declared, and so constructed,
// before it.
ScanParts::ScanParts(bool classifyFiles)
    : results(classifyFiles),
      deepScan(DeepScanOptions{SoftCfgOn("ParseFileSys"), &diagnostics, &carving,
                               MakeOrphanRecordPartitions(&diagnostics)}),
      videos(VideoOptionsFromConfig()) {}

namespace {

// The reassembly beside the file scan runs after the file scan's processor,
// so that a chunk's hits are stored before the videos' join them, and ends
// before it, so that the carved copies of the rebuilt videos are not listed
// again. Alone it lists the photos the carving it replaces would have.
void AddVideoProcessors(ScanParts& scan, const VideoChoice& choice, ScanHooks& hooks) {
  // Turning every switch off here keeps the beside reassembly out of the file-scan processors
  // below.
  if (!choice.beside) scan.videos.SetOptions(VideoFragmentOptions{false, false, false, {}});
  const VideoFragmentOptions& beside = scan.videos.options();
  if (beside.movies || beside.streams) hooks.processors.fileScan.push_back(&scan.videos);
  VideoFragmentOptions only = VideoOptionsFromConfig();
  only.movies = choice.only == VideoOnly::Movies;
  only.streams = choice.only == VideoOnly::Streams;
  // Photos are listed only in the movie mode. With VideoOnly::None, all three switches are off.
  only.photos = only.movies;
  only.samples.sampleNal = true;
  scan.videosOnly.SetOptions(only);
  hooks.processors.movFragments = {&scan.videosOnly};
  hooks.processors.mtsFragments = {&scan.videosOnly};
  hooks.handlers.movFragRecovery = only.movies;
  hooks.handlers.mtsFragRecovery = only.streams;
}

}  // namespace

ScanHooks ScanPartsHooks(ScanParts& scan, const VideoChoice& videos) {
  ScanHooks hooks;
  hooks.processors.fileScan = {&scan.deepScan};
  AddVideoProcessors(scan, videos, hooks);
  hooks.results = &scan.results;
  hooks.addRealPartitions = [&scan](ScanState& state) {
    RealPartitionStep step;
    step.task = &state.task();
    step.results = &scan.results;
    step.diagnostics = &scan.diagnostics;
    step.places = &state.places;
    step.parseFileSystems = SoftCfgOn("ParseFileSys");
    // The results are reset for this device before the real partitions are parsed into them.
    scan.results.ResetResults(false, state.device);
    scan.partitions = RunRealPartitionStep(step, state.device);
  };
  hooks.sources.freeSpace = [&scan](const DiskInfo& scanned, const ScanTask& task) -> std::optional<FreeSpacePlan> {
    auto space = LoadVolumeFreeSpace(scanned, ParseJob{&task, &scan.diagnostics, scanned.recoveryMode});
    if (!space) return std::nullopt;
    // Shared so that the free-sector test handed to the plan keeps the volume's free space alive
    // after this hook returns.
    auto shared = std::make_shared<const VolumeFreeSpace>(std::move(*space));
    return FreeSpacePlan{shared->FreeChunks(kChunkSectors),
                         [shared](uint64_t sector, bool clusterAligned) { return shared->IsFreeSector(sector, clusterAligned); }};
  };
  hooks.saveFolderOnDevice = [](const DiskInfo& scanned) {
    return FolderIsOnDevice(OwnFilesFolder() / "ScanSave", scanned);
  };
  return hooks;
}

const VideoFragments& ScanVideos(const ScanParts& scan) {
  const VideoFragmentOptions& alone = scan.videosOnly.options();
  return alone.movies || alone.streams ? scan.videosOnly : scan.videos;
}

ScanSettings FrontEndScanSettings(const DiskInfo& device, RecoveryMode mode) {
  DiskInfo scanned = device;
  scanned.recoveryMode = SettleRecoveryMode(device, mode);
  ScanSettings settings = PrepareSettings(scanned, scanned.recoveryMode, nullptr);
  // Sets the lowest bit and leaves any other bits that the mode's defaults set.
  settings.hideKnownCarved |= 1;
  return settings;
}

}  // namespace vorsa
