// The scan reader: reads the scheduled chunks into the ring until the
// scheduler runs dry or a stop is requested, then reports read errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/job_events.h"
#include "foundation/records.h"
#include "scan/chunk_ring.h"
#include "scan/scheduler.h"

namespace vorsa {

// The message shown after a scan that left sectors unread, or whose reads
// failed at least 5 % of the time; none otherwise. The advice to check the
// cable is for devices on a removable bus only.
std::optional<std::string> ReadErrorReport(uint32_t failed, uint32_t total, uint64_t unreadSectors,
                                           bool onRemovableBus);
// A disk or volume hanging off a removable bus; never an image file or a
// folder, which have no cable to check.
bool OnRemovableBus(const DiskInfo& device);
// The message for a source whose data ended at sector `endedAt`, short of
// `endSector`, the end it had when it was opened.
std::string SourceEndedReport(uint64_t endedAt, uint64_t endSector);

// How the reader reads.
struct ReaderOptions {
  std::chrono::milliseconds readDeadline = kReadDeadline;  // for each read of the device
  // Tell the user when sectors were left unread or many reads failed. A
  // clone, which reads what failed again in passes of its own, tells its own
  // figures instead.
  bool reportReadErrors = true;
  // A chunk whose read failed is read again around its bad sectors, which
  // travel as zeros; a run of them leaves the chunk for the end of the scan.
  // Without, the chunk travels as far as its read got (the clone's choice).
  bool readAround = true;
};

// Reads `device` chunk by chunk into `ring`, counting every read into
// `counters` (the scan's own). Always ends with the ring closed for writing,
// so the handler can drain and finish; the word is then Finished, or
// StopRequested when a stop was asked for, the device could not be opened
// or its data ended early (told to `events`: DeviceOpenFailed, SourceEnded;
// the handler is given the chance to work through what was read first).
// Returns the system's reason when the device could not be opened.
std::optional<std::string> ReaderLoop(ScanTask& task, const DiskInfo& device, ScanScheduler& scheduler,
                                      ChunkRing& ring, EventSink& events, std::shared_ptr<ReadCounters> counters,
                                      const ReaderOptions& options = {});
// The loop itself over a device already open, with the reports
// (ReadErrorsFound, SourceEnded). `handle` counts into the scan's counters
// (DeviceHandle::CountingInto); the reports are made from them.
void ReadScheduledChunks(ScanTask& task, const DeviceHandle& handle, bool onRemovableBus, ScanScheduler& scheduler,
                         ChunkRing& ring, EventSink& events, const ReaderOptions& options = {});

}  // namespace vorsa
