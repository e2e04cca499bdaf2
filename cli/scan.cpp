// vorsa-cli scan: a whole scan session on an image or a device, with the
// live progress lines a scan shows and its statistics at the end.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/json_text.h"
#include "cli/lost_partitions.h"
#include "cli/scan_run.h"
#include "cli/terminal.h"
#include "catalogue/result_set.h"
#include "device/device_list.h"
#include "device/disk_of.h"
#include "device/source_info.h"
#include "device/table_partitions.h"
#include "foundation/atomic_file.h"
#include "foundation/config.h"
#include "foundation/paths.h"
#include "foundation/texts.h"
#include "layout/volume_boot.h"
#include "scan/real_partition_step.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

namespace {

// Runs one scan session from the command line and then reports what it found. RunScan parses
// options into a ScanOptions and resolves the source to a DiskInfo through DeviceToScan. It
// prepares saving or resuming and checks with CheckScanMode that the mode fits the device. It then
// runs the session until it completes, is interrupted or stops at a share. Hooks built over a
// ScanParts collect the deep-scan, partition, diagnostics and video results that the Print
// functions read afterwards, while the session keeps the hits, read counters and last status. The
// hit file is written only after every report is printed.
constexpr TextKey kScanAbout[] = {TextKey{"CliScanAbout"}};
constexpr HelpOption kScanOptions[] = {
    {"--mode MODE", TextKey{"CliScanOptMode"}},
    {"--partition N", TextKey{"CliScanOptPartition"}},
    {"--hits FILE", TextKey{"CliScanOptHits"}},
    {"--save FILE", TextKey{"CliScanOptSave"}},
    {"--resume FILE", TextKey{"CliOptResume"}},
    {"--stop-at PERCENT", TextKey{"CliScanOptStopAt"}},
    {"--no-videos", TextKey{"CliOptNoVideos"}},
    {"--types LIST", TextKey{"CliOptTypes"}},
    {"--no-carve", TextKey{"CliOptNoCarve"}},
};
constexpr TextKey kScanNotes[] = {TextKey{"CliScanLostPartitions"}, TextKey{"CliScanExit"}};

}  // namespace

const CommandHelp kScanHelp = {"scan SOURCE [--mode MODE] [--partition N] [--hits FILE]\n"
                               "[--no-videos] [--types LIST|--no-carve] [--save FILE]\n"
                               "[--resume FILE] [--stop-at PERCENT]",
                               kScanAbout, kScanOptions, kScanNotes};

namespace {

// Holds what ParseOptions gathers: the shared scan choice, the optional path for the hit list and
// the save and resume options.
struct ScanOptions {
  ScanChoice choice;
  std::optional<std::string> hits;
  SavedScanOptions saves;
};

// Mixes the shared save, resume and stop-at rules with the scan's own. The --no-videos and
// --no-carve rules give no second field and act as flags.
constexpr OptionRule kOptions[] = {{"--mode", true}, {"--partition", true}, {"--hits", true}, kSaveOption,
                                   kResumeOption,    kStopAtOption,         {"--no-videos"}, {"--types", true},
                                   {"--no-carve"}};

// Each parser sets status itself when it fails, so this returns nullopt at the first failure and
// RunScan returns that status. An empty --hits value is refused here as a usage error rather than
// when the file is opened.
std::optional<ScanOptions> ParseOptions(const std::vector<std::string>& args, int* status) {
  auto parsed = ParseCommandLine(args, kOptions, "scan", status);
  if (!parsed) return std::nullopt;
  auto choice = ParseScanChoice(*parsed, "scan", status);
  if (!choice) return std::nullopt;
  auto saves = ParseSavedScanOptions(*parsed, "scan", status);
  if (!saves) return std::nullopt;
  ScanOptions options{std::move(*choice), std::nullopt, std::move(*saves)};
  if (const std::string* hits = parsed->Value("--hits")) {
    if (hits->empty()) {
      *status = Fail(kExitUsage, GetText("CliHitsNeedsFile"));
      return std::nullopt;
    }
    options.hits = *hits;
  }
  return options;
}

void PrintStatistics(const ScanSession& session, const DeepScanStatus& status, double seconds) {
  // done is clamped to totalSectors, so the scanned count never shows more than the total.
  const uint64_t done = std::min(status.sectorsDone, status.totalSectors);
  // Converts sectors to MiB; with 512-byte sectors, 2048 sectors give 1 MiB.
  const double mib = static_cast<double>(done) * kSectorSize / 1048576.0;
  const auto reads = session.readCounters();
  PrintLine(GetText("CliScanMode"), {std::string_view(RecoveryModeName(session.device().recoveryMode))});
  PrintLine(GetText("CliSectorsScanned"), {uint64_t{done}, uint64_t{status.totalSectors}, mib});
  PrintLine(GetText("CliFailedChunkReads"), {uint64_t{reads->failed()}, uint64_t{reads->total()}});
  PrintLine(GetText("CliUnreadSectors"),
            {status.unreadSectors, static_cast<double>(status.unreadSectors) * kSectorSize / 1048576.0});
  PrintLine(GetText("CliFilesBySignature"), {uint64_t{status.fileHits}});
  PrintLine(GetText("CliBootSectors"), {uint64_t{status.ebrCount}, uint64_t{status.fatBootCount},
                                        uint64_t{status.ntfsBootCount}, uint64_t{status.exfatBootCount}});
  PrintLine(GetText("CliMetadataFound"), {uint64_t{status.fileRecordCount}, uint64_t{status.fatDirCount},
                                          uint64_t{status.indexRecordCount}, uint64_t{status.exfatDirCount}});
  // Multiplying by 1.048576 turns MiB into millions of bytes for the speed line.
  PrintSpeed(seconds, mib * 1.048576);
}

// The sector kinds the classifier reports, in the order printed.
constexpr uint8_t kReportedKinds[] = {kKindMbr,        kKindEbr,         kKindNtfsBoot,     kKindFileRecord,
                                      kKindIndexRecord, kKindFat16Boot,   kKindFat32Boot,    kKindFatDirectory,
                                      kKindFatRoot,     kKindExfatBoot,   kKindExfatRoot,    kKindExfatDirectory,
                                      kKindGptHeader};

// The stored hits by kind, and beside them what the classifier recognised
// but did not store, so that the two are never taken for each other.
void PrintHitKinds(const HitStore& hits, const UnstoredHits& unstored) {
  // Counts the stored hits per kind in one pass. Because std::map keeps keys ascending, the type
  // and video lists below come out in kind order.
  std::map<uint8_t, uint64_t> stored;
  hits.ForEach([&](const SectorInfo& hit) { ++stored[hit.kind]; });
  PrintLine(GetText("CliHitsStored"), {uint64_t{hits.HitCount()}});
  for (const uint8_t kind : kReportedKinds) {
    std::printf("  %u %s: %llu", unsigned{kind}, HitKindName(kind).c_str(),
                static_cast<unsigned long long>(stored[kind]));
    // The refused count appears only beside kinds for which the classifier recognised sectors it
    // did not store.
    if (unstored.refused[kind] != 0)
      std::printf(" %s", FormatText(GetText("CliHitsRefused"), {uint64_t{unstored.refused[kind]}}).c_str());
    std::printf("\n");
  }
  uint64_t signatures = 0;
  std::string types;
  std::string videos;
  // Video kinds go to their own list and sector kinds are skipped. Every remaining kind counts as
  // a file signature, added to one total and named in the type list.
  for (const auto& [kind, count] : stored) {
    if (IsVideoHitKind(kind)) {
      videos += (videos.empty() ? "" : ", ") + HitKindName(kind) + " " + std::to_string(count);
      continue;
    }
    if (IsSectorKind(kind)) continue;
    signatures += count;
    types += (types.empty() ? "" : ", ") + TypeName(kind) + " " + std::to_string(count);
  }
  // The colon and the type list are printed only when at least one signature type was stored.
  std::printf("  %s%s%s\n", FormatText(GetText("CliHitsBySignature"), {uint64_t{signatures}}).c_str(), types.empty() ? "" : ": ",
              types.c_str());
  if (!videos.empty()) std::printf("  %s\n", FormatText(GetText("CliVideoTraces"), {std::string_view(videos)}).c_str());
  PrintLine(GetText("CliRecordsNotStored"), {uint64_t{unstored.insideKnownMft}, uint64_t{unstored.dropped}});
}

void PrintFoundPartitions(const std::vector<FoundPartition>& found) {
  PrintLine(GetText("CliPartitionsFoundInScan"), {uint64_t{found.size()}});
  for (const FoundPartition& p : found) {
    // Any file system kind other than NTFS, exFAT or FAT32 is shown as FAT.
    const char* kind = p.fsKind == FsKind::Ntfs ? "NTFS" : p.fsKind == FsKind::Exfat ? "exFAT" : p.fsKind == FsKind::Fat32 ? "FAT32" : "FAT";
    std::printf("  %s\n", FormatText(GetText("CliPartitionFoundInScan"),
                                     {std::string_view(kind), uint64_t{p.firstSector}, uint64_t{p.sectorCount},
                                      std::string_view(TerminalText(p.label)),
                                      std::string_view(GetText(p.parsed ? "CliParsed" : "CliNotParsed")),
                                      uint64_t{p.catalogues}, uint64_t{p.bootHit}})
                              .c_str());
  }
}

// One JSON object a line per hit, in sector order.
bool WriteHits(const std::string& path, const HitStore& hits, std::string* error) {
  // Builds lines in a buffer and hands them to the AtomicFile whenever the buffer passes 1 MiB (1
  // << 20 bytes), which keeps memory bounded for large hit stores. Commit decides success, and its
  // error is passed back through error.
  AtomicFile file(path);
  std::string lines;
  hits.ForEach([&](const SectorInfo& hit) {
    lines += "{\"kind\":" + std::to_string(hit.kind) + ",\"name\":" + JsonString(HitKindName(hit.kind)) +
             ",\"sector\":" + std::to_string(hit.sector);
    // Only hits that are not sector kinds carry status and size in their line.
    if (!hit.IsSectorKind())
      lines += ",\"status\":" + std::to_string(hit.status) + ",\"size\":" + std::to_string(hit.size);
    lines += ",\"summary\":" + JsonString(HitSummary(hit)) + "}\n";
    if (lines.size() > (1 << 20)) {
      file.Write(lines);
      lines.clear();
    }
  });
  // Writes whatever is left below the chunk size, which may be nothing.
  file.Write(lines);
  if (file.Commit()) return true;
  *error = file.error();
  return false;
}

// What the video reassembly of the scan came to, one line; nothing when it
// looked for nothing.
void PrintVideoSummary(const ScanParts& scan) {
  const VideoFragments& videos = ScanVideos(scan);
  // Prints nothing when the scan looked for neither movies nor streams.
  if (!videos.options().movies && !videos.options().streams) return;
  const VideoSummary& s = videos.summary();
  std::string line = FormatText(GetText("CliVideoSummary"),
                                {uint64_t{s.moovs}, uint64_t{s.movies}, uint64_t{s.damagedMovies}, uint64_t{s.runs},
                                 uint64_t{s.streams}, uint64_t{s.damagedStreams}});
  // The photo count is appended only when photos were looked for.
  if (videos.options().photos) line += FormatText(GetText("CliVideoPhotos"), {uint64_t{s.photos}});
  std::printf("%s\n", line.c_str());
}

// What the real-partition step found; the refused structures are counted
// here and listed by `vorsa-cli devices SOURCE --debug` (the tables).
void PrintPartitions(const RealPartitionSummary& summary, const ParseDiagnostics& diagnostics) {
  // Reports known, parsed and catalogued partitions, then the count of damaged structures skipped
  // during parsing.
  PrintLine(GetText("CliPartitionsParsed"),
            {uint64_t{summary.known}, uint64_t{summary.parsed}, uint64_t{summary.catalogues}});
  PrintLine(GetText("CliDamagedSkipped"), {uint64_t{diagnostics.skippedCount()}});
}

// Gives the words that describe what each restricted filter reads. All leaves the switch and
// yields an empty TextKey.
TextKey FilterWords(DeviceListFilter filter) {
  switch (filter) {
    case DeviceListFilter::Volumes: return TextKey{"CliModeReadsVolumes"};
    case DeviceListFilter::Disks: return TextKey{"CliModeReadsDisks"};
    case DeviceListFilter::Removable: return TextKey{"CliModeReadsRemovable"};
    case DeviceListFilter::All: break;
  }
  return {};
}

}  // namespace

// The device as the picker lists it (a partition as its volume, read
// through its disk), or with `partition` one partition of its table as a
// volume read through it.
std::optional<DiskInfo> DeviceToScan(const std::string& source, std::optional<uint32_t> partition,
                                     std::string* error) {
  // Without a partition number, the described scan source is returned unchanged, failure included.
  // With one, a volume covering its whole disk from sector 0 is described again as the raw source,
  // so that its table can be read. If the source is still a volume, it is refused. Otherwise the
  // numbered table partition becomes the device.
  auto device = DescribeScanSource(source, error);
  if (!device || !partition) return device;
  if (IsWholeDiskVolume(*device)) device = DescribeSource(source, error);
  if (!device) return device;
  if (device->deviceKind == DeviceKind::Volume) {
    *error = GetText("CliPartitionOfPartition");
    return std::nullopt;
  }
  return TablePartitionByNumber(*device, *partition, error);
}

// A volume counts as its whole disk when it starts at sector 0 and its volume path names the same
// device as its open path.
bool IsWholeDiskVolume(const DiskInfo& device) {
  return device.deviceKind == DeviceKind::Volume && device.firstSector == 0 &&
         SameDevice(device.volumePath, device.openPath);
}

// Images skip the picker check. A disk or volume is placed alone into the picker's disk or volume
// list under the mode's filter. If that single entry is not selectable, the check fails with a
// message naming the mode, the device and what the mode reads.
bool CheckScanMode(const DiskInfo& device, RecoveryMode mode) {
  // An image is offered in every mode; disks and volumes as the picker offers them.
  if (device.deviceKind != DeviceKind::Image) {
    const DeviceListFilter filter = FilterForMode(mode, false);
    const bool volume = device.deviceKind == DeviceKind::Volume;
    const std::vector<DiskInfo> one{device};
    if (!MergeForPicker(filter, volume ? one : std::vector<DiskInfo>{}, volume ? std::vector<DiskInfo>{} : one)
             .front()
             .selectable) {
      Fail(kExitFailed, FormatText(GetText("CliModeCannotScan"),
                                   {std::string_view(RecoveryModeName(mode)),
                                    std::string_view(volume ? device.volumePath : device.openPath),
                                    std::string_view(GetText(FilterWords(filter))),
                                    std::string_view(RecoveryModeName(mode))}));
      return false;
    }
  }
  // When the device cannot use the mode as asked, the settled mode is reported with the reason for
  // the device kind, and the scan still goes ahead. Only the picker check returns false.
  const RecoveryMode settled = SettleRecoveryMode(device, mode);
  if (settled == mode) return true;
  const TextKey why = device.deviceKind == DeviceKind::Image    ? TextKey{"CliImageIsDeepScanned"}
                      : device.deviceKind == DeviceKind::Volume ? TextKey{"CliVolumeWithoutGeometry"}
                                                                : TextKey{"CliDiskHasNoFreeSpace"};
  const std::string_view name = RecoveryModeName(mode);
  Tell(FormatText(GetText("CliModeSettled"),
                  {name, std::string_view(RecoveryModeName(settled)), std::string_view(GetText(why))}));
  // A file-system mode also gets a note that it needs a partition when the source is not a volume.
  if (IsFileSystemMode(mode) && device.deviceKind != DeviceKind::Volume)
    Tell(FormatText(GetText("CliModeNeedsPartition"), {name}));
  return true;
}

int RunScan(const std::vector<std::string>& args) {
  int status = kExitOk;
  auto options = ParseOptions(args, &status);
  if (!options) return status;
  std::string error;
  ScanChoice& choice = options->choice;
  auto device = DeviceToScan(choice.source, choice.partition, &error);
  if (!device) return Fail(kExitFailed, choice.source + ": " + error);

  CliFrontEnd frontEnd;
  ScanParts scan;
  // The hooks feed the ScanParts that the reports read after the run. Prepare sees them before
  // they are moved into the session.
  ScanHooks hooks = ScanPartsHooks(scan, choice.videos);
  SavedScanRun saves;
  if (!saves.Prepare(options->saves, *device, choice.mode, hooks, &status)) return status;
  // Save-option errors from Prepare are reported before any mode problem, because Prepare runs
  // first.
  if (!CheckScanMode(*device, choice.mode)) return kExitFailed;
  ApplyCarvedTypes(choice);
  ScanSession session(std::move(hooks), &frontEnd);
  // Becomes true on an interrupt and chooses the exit status of a stopped run below.
  const std::atomic<bool>& interrupted = StopOnInterrupt();
  const auto started = std::chrono::steady_clock::now();
  const std::optional<JobFinished> finished = RunCommandScan(session, frontEnd, *device, choice.mode, interrupted);
  // No JobFinished means the run failed outright. Any finished run, even a stopped one, still
  // prints its statistics.
  if (!finished) return kExitFailed;
  PrintStatistics(session, session.LastStatus(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  PrintHitKinds(session.hits(), scan.deepScan.unstored());
  PrintFoundPartitions(scan.deepScan.foundPartitions());
  PrintVideoSummary(scan);
  PrintPartitions(scan.partitions, scan.diagnostics);
  // The lost partitions are listed only in LostPartition mode.
  if (choice.mode == RecoveryMode::LostPartition) PrintLostPartitions(scan.deepScan.foundInfo());
  // The hit list is written after the reports, so a write failure still leaves the statistics on
  // screen.
  if (options->hits && !WriteHits(*options->hits, session.hits(), &error))
    return Fail(kExitFailed, FormatText(GetText("CliCannotWriteHits"), {std::string_view(*options->hits),
                                                                         std::string_view(error)}));
  // A failed save report fails the command even when the scan completed.
  if (!saves.Report()) return kExitFailed;
  // A run that did not complete fails unless saves says it stopped at the requested share. An
  // interrupt gives InterruptedStatus, and any other stop gives kExitFailed.
  if (finished->outcome != JobOutcome::Completed && !saves.StoppedAtShare())
    return Fail(interrupted ? InterruptedStatus() : kExitFailed, GetText("CliScanStopped"));
  return kExitOk;
}

}  // namespace vorsa::cli
