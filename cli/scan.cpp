// vorsa-cli scan: a whole scan session on an image or a device, with the
// live progress lines a scan shows and its statistics at the end.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/json_text.h"
#include "cli/lost_partitions.h"
#include "cli/scan_run.h"
#include "cli/terminal.h"
#include "catalogue/result_set.h"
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

const char kScanUsage[] =
    "usage: vorsa-cli scan SOURCE [--mode MODE] [--partition N] [--hits FILE] [--no-videos]\n"
    "\n"
    "Scans SOURCE (an image file or a block device, never written) as the\n"
    "desktop program does, showing its progress, and prints the scan's\n"
    "statistics at the end: the hits of every kind and the partitions found\n"
    "by their boot sectors while the scan ran. Ctrl-C stops the scan cleanly.\n"
    "The partitions of an image's or a disk's own table (or the file system\n"
    "filling it) are parsed before reading starts, as mounted volumes are.\n"
    "\n"
    "  --mode MODE    deep (1, the default), deleted (2), format (3), usb (4),\n"
    "                 recycle (5) or partition (6). deleted and recycle read\n"
    "                 one volume's free space: on an image or a whole disk\n"
    "                 they need --partition, else the scan is deep. mov and\n"
    "                 mts are deep scans that only reassemble videos: MP4 and\n"
    "                 QuickTime files (with the JPEG and TIFF photos beside\n"
    "                 them), or transport streams\n"
    "  --no-videos    do not reassemble videos beside the files (as the\n"
    "                 MovFragRecovery and MtsFragRecovery switches off do)\n"
    "  --partition N  scan partition N of the image or disk SOURCE as a volume,\n"
    "                 read through SOURCE; 'vorsa-cli devices SOURCE' lists the\n"
    "                 numbers (1-4 primary, 5 on logical, GPT entry numbers,\n"
    "                 0 the file system of an image without a table)\n"
    "  --hits FILE    write every hit of the scan to FILE, one JSON object a\n"
    "                 line: kind (its number), name, sector, a short summary\n"
    "                 of what was read from it, and for files found by\n"
    "                 signature the carving status and size\n"
    "\n"
    "In mode partition (also called lost-partition) the scan ends with every\n"
    "partition its hits point to: start, sectors, file system, label and the\n"
    "evidence that found it (table entry, boot sector, backup boot sector,\n"
    "MFT run).\n"
    "\n"
    "Exit status: 0 scanned to the end, 1 the scan could not run, its source\n"
    "ended early or the mode cannot scan SOURCE, 2 bad arguments, 130 stopped\n"
    "by Ctrl-C, 143 stopped by SIGTERM.\n";

namespace {

struct ScanOptions {
  ScanChoice choice;
  std::optional<std::string> hits;
};

constexpr OptionRule kOptions[] = {{"--mode", true}, {"--partition", true}, {"--hits", true}, {"--no-videos"}};

std::optional<ScanOptions> ParseOptions(const std::vector<std::string>& args, int* status) {
  auto parsed = ParseCommandLine(args, kOptions, "scan", status);
  if (!parsed) return std::nullopt;
  auto choice = ParseScanChoice(*parsed, "scan", status);
  if (!choice) return std::nullopt;
  ScanOptions options{std::move(*choice), std::nullopt};
  if (const std::string* hits = parsed->Value("--hits")) {
    if (hits->empty()) {
      *status = Fail(kExitUsage, "--hits takes the file to write the hits to");
      return std::nullopt;
    }
    options.hits = *hits;
  }
  return options;
}

void PrintStatistics(const ScanSession& session, const DeepScanStatus& status, double seconds) {
  const uint64_t done = std::min(status.sectorsDone, status.totalSectors);
  const double mib = static_cast<double>(done) * kSectorSize / 1048576.0;
  std::printf("mode: %s\n", RecoveryModeName(session.device().recoveryMode));
  std::printf("sectors scanned: %llu of %llu (%.1f MiB)\n", static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(status.totalSectors), mib);
  const auto reads = session.readCounters();
  std::printf("failed chunk reads: %u of %u\n", reads->failed(), reads->total());
  std::printf("files found by signature: %u\n", status.fileHits);
  std::printf("boot sectors: ebr %u, fat %u, ntfs %u, exfat %u\n", status.ebrCount, status.fatBootCount,
              status.ntfsBootCount, status.exfatBootCount);
  std::printf("metadata: file records %u, fat dirs %u, ntfs dirs %u, exfat dirs %u\n", status.fileRecordCount,
              status.fatDirCount, status.indexRecordCount, status.exfatDirCount);
  std::printf("seconds: %.2f\nMB/s: %.1f\n", seconds, seconds > 0 ? mib * 1.048576 / seconds : 0.0);
}

// The sector kinds the classifier reports, in the order printed.
constexpr uint8_t kReportedKinds[] = {kKindMbr,        kKindEbr,         kKindNtfsBoot,     kKindFileRecord,
                                      kKindIndexRecord, kKindFat16Boot,   kKindFat32Boot,    kKindFatDirectory,
                                      kKindFatRoot,     kKindExfatBoot,   kKindExfatRoot,    kKindExfatDirectory,
                                      kKindGptHeader};

// The stored hits by kind, and beside them what the classifier recognised
// but did not store, so that the two are never taken for each other.
void PrintHitKinds(const HitStore& hits, const UnstoredHits& unstored) {
  std::map<uint8_t, uint64_t> stored;
  hits.ForEach([&](const SectorInfo& hit) { ++stored[hit.kind]; });
  std::printf("hits stored: %zu\n", hits.HitCount());
  for (const uint8_t kind : kReportedKinds) {
    std::printf("  %u %s: %llu", unsigned{kind}, HitKindName(kind).c_str(),
                static_cast<unsigned long long>(stored[kind]));
    if (unstored.refused[kind] != 0) std::printf(" (and %u not stored: unreadable payload)", unstored.refused[kind]);
    std::printf("\n");
  }
  uint64_t signatures = 0;
  std::string types;
  std::string videos;
  for (const auto& [kind, count] : stored) {
    if (IsVideoHitKind(kind)) {
      videos += (videos.empty() ? "" : ", ") + HitKindName(kind) + " " + std::to_string(count);
      continue;
    }
    if (IsSectorKind(kind)) continue;
    signatures += count;
    types += (types.empty() ? "" : ", ") + TypeName(kind) + " " + std::to_string(count);
  }
  std::printf("  files by signature: %llu%s%s\n", static_cast<unsigned long long>(signatures),
              types.empty() ? "" : ": ", types.c_str());
  if (!videos.empty()) std::printf("  video traces: %s\n", videos.c_str());
  std::printf("file records not stored: %llu inside MFTs parsed before, %llu dropped when their MFT was parsed\n",
              static_cast<unsigned long long>(unstored.insideKnownMft), static_cast<unsigned long long>(unstored.dropped));
}

void PrintFoundPartitions(const std::vector<FoundPartition>& found) {
  std::printf("partitions found during the scan: %zu\n", found.size());
  for (const FoundPartition& p : found) {
    const char* kind = p.fsKind == FsKind::Ntfs ? "NTFS" : p.fsKind == FsKind::Exfat ? "exFAT" : p.fsKind == FsKind::Fat32 ? "FAT32" : "FAT";
    std::printf("  %s at sector %llu, %llu sectors, label \"%s\": %s, %zu catalogues (boot sector at %llu)\n", kind,
                static_cast<unsigned long long>(p.firstSector), static_cast<unsigned long long>(p.sectorCount),
                TerminalText(p.label).c_str(), p.parsed ? "parsed" : "not parsed", p.catalogues,
                static_cast<unsigned long long>(p.bootHit));
  }
}

// One JSON object a line per hit, in sector order.
bool WriteHits(const std::string& path, const HitStore& hits, std::string* error) {
  AtomicFile file(path);
  std::string lines;
  hits.ForEach([&](const SectorInfo& hit) {
    lines += "{\"kind\":" + std::to_string(hit.kind) + ",\"name\":" + JsonString(HitKindName(hit.kind)) +
             ",\"sector\":" + std::to_string(hit.sector);
    if (!hit.IsSectorKind())
      lines += ",\"status\":" + std::to_string(hit.status) + ",\"size\":" + std::to_string(hit.size);
    lines += ",\"summary\":" + JsonString(HitSummary(hit)) + "}\n";
    if (lines.size() > (1 << 20)) {
      file.Write(lines);
      lines.clear();
    }
  });
  file.Write(lines);
  if (file.Commit()) return true;
  *error = file.error();
  return false;
}

// What the real-partition step found; the refused structures are counted
// here and listed by `vorsa-cli devices SOURCE --debug` (the tables).
void PrintPartitions(const RealPartitionSummary& summary, const ParseDiagnostics& diagnostics) {
  std::printf("partitions: %zu known, %zu parsed, %zu catalogues\n", summary.known, summary.parsed,
              summary.catalogues);
  std::printf("damaged structures skipped: %zu\n", diagnostics.skippedCount());
}

const char* FilterWords(DeviceListFilter filter) {
  switch (filter) {
    case DeviceListFilter::Volumes: return "it reads volumes only; name one of the disk's partitions";
    case DeviceListFilter::Disks: return "it reads whole disks only";
    case DeviceListFilter::Removable: return "it reads removable devices only";
    case DeviceListFilter::All: break;
  }
  return "";
}

}  // namespace

// The device as the picker lists it (a partition as its volume, read
// through its disk), or with `partition` one partition of its table as a
// volume read through it.
std::optional<DiskInfo> DeviceToScan(const std::string& source, std::optional<uint32_t> partition,
                                     std::string* error) {
  auto device = DescribeScanSource(source, error);
  if (!device || !partition) return device;
  if (device->deviceKind == DeviceKind::Volume) {
    *error = "is a partition: --partition picks one from an image or a whole disk";
    return std::nullopt;
  }
  return TablePartitionByNumber(*device, *partition, error);
}

bool CheckScanMode(const DiskInfo& device, RecoveryMode mode) {
  // An image is offered in every mode; disks and volumes as the picker offers them.
  if (device.deviceKind != DeviceKind::Image) {
    const DeviceListFilter filter = FilterForMode(mode, false);
    const bool volume = device.deviceKind == DeviceKind::Volume;
    const std::vector<DiskInfo> one{device};
    if (!MergeForPicker(filter, volume ? one : std::vector<DiskInfo>{}, volume ? std::vector<DiskInfo>{} : one)
             .front()
             .selectable) {
      Fail(kExitFailed, std::string("mode ") + RecoveryModeName(mode) + " cannot scan " +
                            (volume ? device.volumePath : device.openPath) + ": " + FilterWords(filter) +
                            " (see vorsa-cli devices --mode " + RecoveryModeName(mode) + ")");
      return false;
    }
  }
  const RecoveryMode settled = SettleRecoveryMode(device, mode);
  if (settled == mode) return true;
  const char* why = device.deviceKind == DeviceKind::Image    ? "an image file is always deep scanned"
                    : device.deviceKind == DeviceKind::Volume ? "the volume's boot sector gives no usable file-system geometry"
                                                              : "a whole disk holds no one volume's free space";
  std::fprintf(stderr, "vorsa-cli: mode %s settled to %s: %s\n", RecoveryModeName(mode), RecoveryModeName(settled), why);
  if (IsFileSystemMode(mode) && device.deviceKind != DeviceKind::Volume)
    std::fprintf(stderr,
                 "vorsa-cli: mode %s reads the free space of one volume; pick a partition with --partition N "
                 "(see vorsa-cli devices SOURCE)\n",
                 RecoveryModeName(mode));
  return true;
}

int RunScan(const std::vector<std::string>& args) {
  int status = kExitOk;
  auto options = ParseOptions(args, &status);
  if (!options) return status;
  std::string error;
  const ScanChoice& choice = options->choice;
  auto device = DeviceToScan(choice.source, choice.partition, &error);
  if (!device) return Fail(kExitFailed, choice.source + ": " + error);
  if (!CheckScanMode(*device, choice.mode)) return kExitFailed;

  TerminalChannel terminal;
  CommandScan scan;
  ScanTask& task = scan.task;
  ScanSession session(terminal, CommandScanHooks(scan, choice));
  const std::atomic<bool>& interrupted = StopOnInterrupt();
  const auto started = std::chrono::steady_clock::now();
  const ScanSettings settings = CommandScanSettings(*device, choice.mode);
  if (!session.StartScan(task, *device, choice.mode, &settings)) return kExitFailed;

  WaitShowingProgress(session, task, interrupted);
  PrintStatistics(session, session.LastStatus(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  PrintHitKinds(session.hits(), scan.deepScan.unstored());
  PrintFoundPartitions(scan.deepScan.foundPartitions());
  if (const std::string videos = VideoSummaryLine(scan); !videos.empty()) std::printf("%s\n", videos.c_str());
  PrintPartitions(scan.partitions, scan.diagnostics);
  if (choice.mode == RecoveryMode::LostPartition) PrintLostPartitions(scan.deepScan.foundInfo());
  if (options->hits && !WriteHits(*options->hits, session.hits(), &error))
    return Fail(kExitFailed, "cannot write the hits to " + *options->hits + ": " + error);
  if (task.Is(RunState::StopRequested))
    return Fail(interrupted ? InterruptedStatus() : kExitFailed, "scan stopped before the end");
  return kExitOk;
}

}  // namespace vorsa::cli
