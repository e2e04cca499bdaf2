#include "scan/reader_loop.h"

#include <cstring>
#include <thread>

#include "foundation/events.h"
#include "foundation/size_text.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFullRingPoll{100};

// A free ring slot, waiting while the handler is behind; none on stop.
std::optional<ScanChunk> WaitForSlot(ScanTask& task, ChunkRing& ring) {
  for (;;) {
    if (auto slot = ring.FreeSlot(kFullRingPoll)) return slot;
    if (task.Is(RunState::StopRequested)) return std::nullopt;
  }
}

// Waits until the handler has worked through every chunk pushed, or a stop.
void WaitUntilDrained(ScanTask& task, const ChunkRing& ring) {
  while (ring.Count() != 0 && !task.Is(RunState::StopRequested)) std::this_thread::sleep_for(kFullRingPoll);
}

void ReadChunks(ScanTask& task, const DeviceHandle& handle, ScanScheduler& scheduler, ChunkRing& ring) {
  const ReadCounters& counts = *handle.counters;
  for (auto next = scheduler.NextChunk(); next; next = scheduler.NextChunk()) {
    // Once the source has ended, chunks past its end hold nothing to read;
    // those before it, which a priority list may have left for later, do.
    if (auto end = counts.EndedAt(); end && *next >= *end) continue;
    if (!task.WaitWhilePaused()) return;
    auto slot = WaitForSlot(task, ring);
    if (!slot) return;
    const ReadResult read = ReadSectors(handle, *slot->buffer, *next, kChunkSectors);
    slot->WriteTrailer(*next, read.whole, read.sectorsRead);
    ring.Push();
  }
}

}  // namespace

std::optional<std::string> ReadErrorReport(uint32_t failed, uint32_t total, bool onRemovableBus) {
  if (failed == 0 || static_cast<uint64_t>(failed) * 20 < total) return std::nullopt;
  std::string text = FormatText(GetText("ScanEncountErr"),
                                {uint64_t{failed}, std::string_view(SizeText(uint64_t{failed} * kChunkDataBytes))});
  if (onRemovableBus) text += "\n" + GetText("MaybeUsbPoorContact");
  return text;
}

bool OnRemovableBus(const DiskInfo& device) {
  return device.removable != 0 && (device.deviceKind == DeviceKind::Disk || device.deviceKind == DeviceKind::Volume);
}

std::string SourceEndedReport(uint64_t endedAt, uint64_t endSector) {
  return FormatText(GetText("SourceEnded"), {endedAt, endSector});
}

void ReadScheduledChunks(ScanTask& task, const DeviceHandle& handle, bool onRemovableBus, ScanScheduler& scheduler,
                         ChunkRing& ring, EventSink& events, bool reportReadErrors) {
  ReadChunks(task, handle, scheduler, ring);
  const ReadCounters& counts = *handle.counters;
  const uint32_t failed = counts.failed();
  const uint32_t total = counts.total();
  if (ReadErrorReport(failed, total, onRemovableBus) && reportReadErrors) {
    events.Post(ReadErrorsFound{failed, total, onRemovableBus});
    ReportEvent(kEventScanReadErrors, FormatText("Disk scan error: %u / %u", {uint64_t{failed}, uint64_t{total}}),
                true);
  }
  if (auto end = counts.EndedAt()) {
    events.Post(SourceEnded{*end, handle.lastSector + 1});
    // What was read is handled first; what lay past the end never was, so
    // the scan did not run to its end.
    WaitUntilDrained(task, ring);
    task.Set(RunState::StopRequested);
  }
}

std::optional<std::string> ReaderLoop(ScanTask& task, const DiskInfo& device, ScanScheduler& scheduler,
                                      ChunkRing& ring, EventSink& events, std::shared_ptr<ReadCounters> counters,
                                      const ReaderOptions& options) {
  std::string error;
  std::optional<std::string> openFailure;
  if (auto handle = OpenDevice(device, &error)) {
    handle->handle->SetReadDeadline(options.readDeadline);
    ReadScheduledChunks(task, handle->CountingInto(std::move(counters)), OnRemovableBus(device), scheduler, ring,
                        events, options.reportReadErrors);
    Close(*handle);
    // A pause that arrives as the last chunk is read must not keep the scan
    // from finishing.
    task.FinishUnlessStopped();
  } else {
    // Nothing was read, so there is nothing to build results from: the scan
    // ends as stopped.
    events.Post(DeviceOpenFailed{device.openPath, error});
    task.Set(RunState::StopRequested);
    openFailure = error;
  }
  ring.CloseWriting();
  return openFailure;
}

}  // namespace vorsa
