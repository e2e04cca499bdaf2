// Waiting for a command's scan with its progress on the terminal.
#pragma once

#include <atomic>
#include <functional>

#include "appkit/scan_parts.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

// Waits for the scan to end, showing its progress while stderr is a
// terminal; Ctrl-C (`interrupted`) asks the scan to stop.
void WaitShowingProgress(ScanSession& session, ScanTask& task, const std::atomic<bool>& interrupted);

// Runs `parse` (file-system parsing that polls `task`) on a thread of its
// own and waits for it, showing the parsers' progress in the same way.
void WaitShowingFileSystemProgress(const std::function<void()>& parse, ScanTask& task,
                                   const std::atomic<bool>& interrupted);

}  // namespace vorsa::cli
