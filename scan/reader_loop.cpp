#include "scan/reader_loop.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <thread>

#include "device/read_around.h"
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

// Bad sectors in a row after which the rest of a chunk is left for the end
// of the scan: a failing area is best not read sector by sector while the
// rest of the disk waits.
constexpr uint32_t kBadRunToSkip = 8;

// The reading of the scheduled chunks, with the chunks whose read met a run
// of bad sectors kept for a second go at the end.
class ChunkReader {
 public:
  ChunkReader(ScanTask& task, const DeviceHandle& handle, ChunkRing& ring, const ReaderOptions& options)
      : task_(task), handle_(handle), ring_(ring), options_(options) {}

  void Run(ScanScheduler& scheduler) {
    std::vector<uint64_t> skipped;
    for (auto next = scheduler.NextChunk(); next; next = scheduler.NextChunk()) {
      if (!Wanted(*next)) continue;
      auto slot = NextSlot();
      if (!slot) return;
      const Outcome outcome = Read(*slot, *next, kBadRunToSkip);
      if (outcome == Outcome::Stopped) return;
      if (outcome == Outcome::Skipped) skipped.push_back(*next);
    }
    // The skipped chunks, now read around every bad sector in them.
    for (const uint64_t first : skipped) {
      if (!Wanted(first)) continue;
      auto slot = NextSlot();
      if (!slot || Read(*slot, first, 0) == Outcome::Stopped) return;
    }
  }

  uint64_t unreadSectors() const { return unread_; }

 private:
  enum class Outcome { Pushed, Skipped, Stopped };

  // Once the source has ended, chunks past its end hold nothing to read;
  // those before it, which a priority list may have left for later, do.
  bool Wanted(uint64_t first) const {
    auto end = handle_.counters->EndedAt();
    return !end || first < *end;
  }

  std::optional<ScanChunk> NextSlot() {
    if (!task_.WaitWhilePaused()) return std::nullopt;
    return WaitForSlot(task_, ring_);
  }

  // Reads the chunk at `first` into `slot` and pushes it, its bad sectors
  // zeroed. A chunk with `badRunToSkip` bad sectors in a row (0: never) is
  // not pushed but skipped: its slot is taken again by the next read.
  Outcome Read(ScanChunk slot, uint64_t first, uint32_t badRunToSkip) {
    hungWaits_ = 0;
    const uint32_t onDevice = SectorsOnDevice(first);
    const ReadResult read = ReadSectors(handle_, *slot.buffer, first, kChunkSectors);
    uint32_t sectors = read.sectorsRead;
    uint32_t unread = 0;
    if (!read.whole && !read.sourceEnded && options_.readAround) {
      const uint32_t rest = onDevice - sectors;
      const ReadAroundOptions how{badRunToSkip, [this] { return task_.WaitWhilePaused(); }};
      for (;;) {
        const ReadAroundResult around = ReadAround(handle_, slot.Sector(sectors), first + sectors, rest, how);
        if (around.stopped) return Outcome::Stopped;
        if (around.untriedFrom && badRunToSkip != 0) return Outcome::Skipped;
        if (around.untriedFrom && WaitForDevice()) continue;
        // A device that never answered again: what it did not give is lost.
        const uint32_t tried = around.untriedFrom.value_or(rest);
        std::fill(slot.Sector(sectors + tried), slot.Sector(onDevice), uint8_t{0});
        unread = around.unreadSectors + (rest - tried);
        sectors = around.sourceEnd ? sectors + *around.sourceEnd : onDevice;
        break;
      }
    }
    unread_ += unread;
    slot.WriteTrailer(first, unread == 0 && sectors == onDevice, sectors, unread);
    ring_.Push();
    return Outcome::Pushed;
  }

  // The sectors of the chunk at `first` that lie on the device.
  uint32_t SectorsOnDevice(uint64_t first) const {
    return static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, handle_.lastSector + 1 - first));
  }

  // Waits a while for a device still busy with reads that overran their
  // deadline; false once the wait is over or a stop came.
  bool WaitForDevice() {
    if (hungWaits_ * kHungPoll >= options_.readDeadline * 2) return false;
    ++hungWaits_;
    std::this_thread::sleep_for(kHungPoll);
    return task_.WaitWhilePaused();
  }

  static constexpr milliseconds kHungPoll{200};
  ScanTask& task_;
  const DeviceHandle& handle_;
  ChunkRing& ring_;
  const ReaderOptions& options_;
  uint64_t unread_ = 0;
  uint32_t hungWaits_ = 0;
};

}  // namespace

std::optional<std::string> ReadErrorReport(uint32_t failed, uint32_t total, uint64_t unreadSectors,
                                           bool onRemovableBus) {
  if (unreadSectors == 0 && (failed == 0 || static_cast<uint64_t>(failed) * 20 < total)) return std::nullopt;
  std::string text = FormatText(GetText("ScanEncountErr"),
                                {uint64_t{failed}, std::string_view(SizeText(unreadSectors * kSectorSize))});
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
                         ChunkRing& ring, EventSink& events, const ReaderOptions& options) {
  ChunkReader reader(task, handle, ring, options);
  reader.Run(scheduler);
  const ReadCounters& counts = *handle.counters;
  const uint32_t failed = counts.failed();
  const uint32_t total = counts.total();
  const uint64_t unread = reader.unreadSectors();
  if (options.reportReadErrors && ReadErrorReport(failed, total, unread, onRemovableBus)) {
    events.Post(ReadErrorsFound{failed, total, onRemovableBus, unread});
    ReportEvent(kEventScanReadErrors,
                FormatText("Disk scan error: %u / %u, %u sectors unread", {uint64_t{failed}, uint64_t{total}, unread}),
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
                        events, options);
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
