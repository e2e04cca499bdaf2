// Running a command's scan as a job, with its progress on the terminal.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "appkit/scan_parts.h"
#include "cli/job_watch.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

// The scan's lines: its counters, times and rates, or the file system being
// parsed.
std::string ScanProgressText(const JobProgress& progress, ScanTiming& timing);

// Starts the scan of `device` in `mode` with the front end's settings and
// waits for it to end, its notices on stderr; `show` redraws the progress
// (by default the scan's lines while stderr is a terminal). Ctrl-C
// (`interrupted`) stops the scan. Nothing, with the reason on stderr, when
// the scan could not start; else how its job ended.
std::optional<JobFinished> RunCommandScan(ScanSession& session, CliFrontEnd& frontEnd, const DiskInfo& device,
                                          RecoveryMode mode, const std::atomic<bool>& interrupted,
                                          const std::function<void(const JobProgress&)>& show = {});

// Runs `parse` (the parsing of the file systems of `device`, polling the
// state's run word) as a job of its own on a thread of its own and waits for
// it as RunCommandScan does, showing the parsers' progress.
JobFinished RunFileSystemParse(const DiskInfo& device, const std::function<void(ScanState&)>& parse,
                               CliFrontEnd& frontEnd, const std::atomic<bool>& interrupted);

}  // namespace vorsa::cli
