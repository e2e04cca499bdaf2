// vorsa-cli scan: a whole scan session on an image or a device, with the
// live progress lines a scan shows and its statistics at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/scan_run.h"
#include "cli/terminal.h"
#include "device/disk_of.h"
#include "foundation/paths.h"
#include "foundation/texts.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

const char kScanUsage[] =
    "usage: vorsa-cli scan SOURCE [--mode MODE]\n"
    "\n"
    "Scans SOURCE (an image file or a block device, never written) as the\n"
    "desktop program does, showing its progress, and prints the scan's\n"
    "statistics at the end. Ctrl-C stops the scan cleanly.\n"
    "\n"
    "  --mode MODE  deep (1, the default), deleted (2), format (3), usb (4),\n"
    "               recycle (5) or partition (6)\n"
    "\n"
    "Exit status: 0 scanned to the end, 1 the scan could not run,\n"
    "2 bad arguments, 130 stopped by Ctrl-C.\n";

namespace {

struct ScanOptions {
  std::string source;
  RecoveryMode mode = RecoveryMode::DeepScan;
};

std::optional<ScanOptions> ParseOptions(const std::vector<std::string>& args, int* status) {
  auto parsed = ParseSourceAndOptions(args, {"--mode"}, "scan", status);
  if (!parsed) return std::nullopt;
  auto mode = ModeOption(*parsed, status);
  if (!mode) return std::nullopt;
  return ScanOptions{parsed->source, *mode};
}

void PrintStatistics(const ScanSession& session, const DeepScanStatus& status, double seconds) {
  const uint64_t done = std::min(status.sectorsDone, status.totalSectors);
  const double mib = static_cast<double>(done) * kSectorSize / 1048576.0;
  std::printf("mode: %s\n", RecoveryModeName(session.device().recoveryMode));
  std::printf("sectors scanned: %llu of %llu (%.1f MiB)\n", static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(status.totalSectors), mib);
  std::printf("failed chunk reads: %u of %u\n", ReadStats().scanFailed.load(), ReadStats().scanTotal.load());
  std::printf("files found by signature: %u\n", status.fileHits);
  std::printf("boot sectors: ebr %u, fat %u, ntfs %u, exfat %u\n", status.ebrCount, status.fatBootCount,
              status.ntfsBootCount, status.exfatBootCount);
  std::printf("metadata: file records %u, fat dirs %u, ntfs dirs %u, exfat dirs %u\n", status.fileRecordCount,
              status.fatDirCount, status.indexRecordCount, status.exfatDirCount);
  std::printf("seconds: %.2f\nMB/s: %.1f\n", seconds, seconds > 0 ? mib * 1.048576 / seconds : 0.0);
}

}  // namespace

int RunScan(const std::vector<std::string>& args) {
  int status = kExitOk;
  auto options = ParseOptions(args, &status);
  if (!options) return status;
  std::string error;
  auto device = DeviceToScan(options->source, &error);
  if (!device) return Fail(kExitFailed, options->source + ": " + error);

  TerminalChannel terminal;
  ScanHooks hooks;
  hooks.saveFolderOnDevice = [](const DiskInfo& scanned) {
    return FolderIsOnDevice(OwnFilesFolder() / "ScanSave", scanned);
  };
  ScanSession session(terminal, std::move(hooks));
  ScanTask task;
  const std::atomic<bool>& interrupted = StopOnInterrupt();
  const auto started = std::chrono::steady_clock::now();
  if (!session.StartScan(task, *device, options->mode)) return kExitFailed;

  WaitShowingProgress(session, task, interrupted);
  PrintStatistics(session, session.LastStatus(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  if (task.Is(RunState::StopRequested))
    return Fail(interrupted ? kExitInterrupted : kExitFailed, "scan stopped before the end");
  return kExitOk;
}

}  // namespace vorsa::cli
