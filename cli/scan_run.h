// What the commands that run a scan session share: the device a SOURCE
// stands for, and waiting for the scan with its progress on the terminal.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "foundation/records.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

// A block device is scanned as the picker lists it: a partition as its
// volume, read through its disk. Anything else is read whole.
std::optional<DiskInfo> DeviceToScan(const std::string& source, std::string* error);

// Waits for the scan to end, showing its progress while stderr is a
// terminal; Ctrl-C (`interrupted`) asks the scan to stop.
void WaitShowingProgress(ScanSession& session, ScanTask& task, const std::atomic<bool>& interrupted);

}  // namespace vorsa::cli
