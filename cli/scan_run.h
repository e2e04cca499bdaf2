// What the commands that run a scan session share: the results a scan files
// its catalogues into with the hooks that fill them, and waiting for the
// scan with its progress on the terminal.
#pragma once

#include <atomic>
#include <functional>

#include "catalogue/result_set.h"
#include "cli/job_watch.h"
#include "filesys/parse_file_sys.h"
#include "foundation/records.h"
#include "scan/deep_scan.h"
#include "scan/scan_carving.h"
#include "scan/real_partition_step.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

// One command's scan: the result set its catalogues go to, the structures
// its parsers refused, and what the real-partition step found. Declared
// before the session, which uses it from its threads.
struct CommandScan {
  CommandScan();

  ResultSet results{false};
  ParseDiagnostics diagnostics;
  RealPartitionSummary partitions;
  ScanCarving carving;  // sizes the signature hits and lists the files they start
  DiskInfo scanned;   // the device of the running scan, for the catalogues of orphan records
  DeepScan deepScan;  // the file scan's processor: the hit store and the partitions found on the way
};

// The hooks every command's scan runs with: the real-partition step (the
// known partitions of the device parsed into `scan.results` before the first
// chunk), the deep scan filing the partitions it finds into the same
// results, the free space of modes 2 and 5, and the check that saved scans
// would not land on the scanned device.
ScanHooks CommandScanHooks(CommandScan& scan);

// The settings a command scans `device` with in `mode`: the mode's defaults,
// except that files found by signature which a file system already lists
// are not listed (nor saved) a second time. There is no settings window to
// ask, and a recovery of everything would otherwise save such files twice.
ScanSettings CommandScanSettings(const DiskInfo& device, RecoveryMode mode);

// The scan's lines: its counters, times and rates, or the file system being
// parsed.
std::string ScanProgressText(const JobProgress& progress, ScanTiming& timing);

// Starts the scan of `device` in `mode` with the command's settings and
// waits for it to end, its notices on stderr; `show` redraws the progress
// (by default the scan's lines while stderr is a terminal). Ctrl-C
// (`interrupted`) stops the scan. Nothing, with the reason on stderr, when
// the scan could not start; else how its job ended.
std::optional<JobFinished> RunCommandScan(ScanSession& session, CliFrontEnd& frontEnd, const DiskInfo& device,
                                          RecoveryMode mode, const std::atomic<bool>& interrupted,
                                          const std::function<void(const JobProgress&)>& show = {});

}  // namespace vorsa::cli
