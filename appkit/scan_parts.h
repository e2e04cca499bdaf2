// What every front end's scan is made of: the results it files its
// catalogues into, the processors and hooks that fill them, and the
// settings a scan starts from. The command line and the desktop program
// compose their scans from these.
#pragma once

#include "appkit/video_choice.h"
#include "catalogue/result_set.h"
#include "filesys/parse_file_sys.h"
#include "foundation/records.h"
#include "scan/deep_scan.h"
#include "scan/real_partition_step.h"
#include "scan/scan_carving.h"
#include "scan/scan_session.h"
#include "scan/video_fragments.h"

namespace vorsa {

// One scan's parts: the result set its catalogues go to, the structures its
// parsers refused, what the real-partition step found, and the processors.
// Declared before the session, which uses it from its threads.
struct ScanParts {
  // `classifyFiles`: the results are filed into the views by type and date
  // too (the desktop program shows them; the command line lists by path).
  explicit ScanParts(bool classifyFiles = false);

  ResultSet results;
  ParseDiagnostics diagnostics;
  RealPartitionSummary partitions;
  ScanCarving carving;  // sizes the signature hits and lists the files they start
  DeepScan deepScan;    // the file scan's processor: the hit store and the partitions found on the way
  // The video reassembly: beside the file scan, or alone in the
  // fragment-only modes.
  VideoFragments videos;
  VideoFragments videosOnly;
};

// The hooks a scan runs with: the real-partition step (the known partitions
// of the device parsed into `scan.results` before the first chunk), the
// deep scan filing the partitions it finds into the same results, the free
// space of modes 2 and 5, the video reassembly `videos` chooses, and the
// check that saved scans would not land on the scanned device.
ScanHooks ScanPartsHooks(ScanParts& scan, const VideoChoice& videos = {});

// The video reassembly of a finished scan: the one that ran alone, if any,
// else the one beside the file scan.
const VideoFragments& ScanVideos(const ScanParts& scan);

// The settings a scan of `device` in `mode` starts from: the mode's
// defaults, except that files found by signature which a file system
// already lists are not listed (nor saved) a second time: a recovery of
// everything would otherwise save such files twice.
ScanSettings FrontEndScanSettings(const DiskInfo& device, RecoveryMode mode);

}  // namespace vorsa
