// What the commands that run a scan session share: the results a scan files
// its catalogues into with the hooks that fill them, and waiting for the
// scan with its progress on the terminal.
#pragma once

#include <atomic>

#include "catalogue/result_set.h"
#include "cli/arguments.h"
#include "filesys/parse_file_sys.h"
#include "foundation/records.h"
#include "scan/deep_scan.h"
#include "scan/scan_carving.h"
#include "scan/real_partition_step.h"
#include "scan/scan_session.h"
#include "scan/video_fragments.h"

namespace vorsa::cli {

// One command's scan: its run-state word, the result set its catalogues go
// to, the structures its parsers refused, and what the real-partition step
// found. Declared before the session, which uses it from its threads.
struct CommandScan {
  CommandScan();

  ScanTask task;
  ResultSet results{false};
  ParseDiagnostics diagnostics;
  RealPartitionSummary partitions;
  ScanCarving carving;  // sizes the signature hits and lists the files they start
  DiskInfo scanned;   // the device of the running scan, for the catalogues of orphan records
  DeepScan deepScan;  // the file scan's processor: the hit store and the partitions found on the way
  // The video reassembly: beside the file scan as the configuration's
  // switches say, or alone in the fragment-only modes.
  VideoFragments videos;
  VideoFragments videosOnly;
};

// The hooks every command's scan runs with: the real-partition step (the
// known partitions of the device parsed into `scan.results` before the first
// chunk), the deep scan filing the partitions it finds into the same
// results, the video reassembly in the same pass as the configuration's
// switches say (unless the choice turns it off, or runs it alone),
// the free space of modes 2 and 5, and the check that saved scans would not
// land on the scanned device.
ScanHooks CommandScanHooks(CommandScan& scan, const ScanChoice& choice);

// What the video reassembly of a finished scan came to, one line; empty
// when it looked for nothing.
std::string VideoSummaryLine(const CommandScan& scan);

// The settings a command scans `device` with in `mode`: the mode's defaults,
// except that files found by signature which a file system already lists
// are not listed (nor saved) a second time. There is no settings window to
// ask, and a recovery of everything would otherwise save such files twice.
ScanSettings CommandScanSettings(const DiskInfo& device, RecoveryMode mode);

// Waits for the scan to end, showing its progress while stderr is a
// terminal; Ctrl-C (`interrupted`) asks the scan to stop.
void WaitShowingProgress(ScanSession& session, ScanTask& task, const std::atomic<bool>& interrupted);

}  // namespace vorsa::cli
