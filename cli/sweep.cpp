// vorsa-cli sweep: reads a device's scan range the way a scan does, with a
// handler that only marks chunks done. It shows how fast and how cleanly a
// device reads before anything is parsed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/job_watch.h"
#include "cli/terminal.h"
#include "device/source_info.h"
#include "foundation/texts.h"
#include "scan/reader_loop.h"

namespace vorsa::cli {

namespace {

// Help text keys for the sweep command's description, its options and its closing notes.
constexpr TextKey kSweepAbout[] = {TextKey{"CliSweepAbout"}};
constexpr HelpOption kSweepOptions[] = {
    {"--range FIRST:COUNT", TextKey{"CliSweepOptRange"}},
    {"--priority FIRST:COUNT", TextKey{"CliSweepOptPriority"}},
};
constexpr TextKey kSweepNotes[] = {TextKey{"CliSectorNumbers"}, TextKey{"CliSweepExit"}};

}  // namespace

// The usage line and texts that the help output shows for sweep.
const CommandHelp kSweepHelp = {"sweep SOURCE [--range FIRST:COUNT] [--priority FIRST:COUNT]", kSweepAbout,
                                kSweepOptions, kSweepNotes};

namespace {

struct SweepOptions {
  std::string source;
  std::optional<SectorRange> range;
  std::optional<SectorRange> priority;
};

// Shared between the handler thread, which writes it, and the main loop, which reads the atomics
// while polling.
struct SweepCounts {
  std::atomic<uint64_t> chunksDone{0};
  std::atomic<uint64_t> sectorsRead{0};  // sectors of the range that were read
  std::atomic<uint64_t> unreadSectors{0};  // sectors read around, left as zeros
  // `finished` and `finishedAt` are read by the main thread only under this lock, or after the
  // handler has been joined.
  std::mutex lock;  // guards the two below
  std::condition_variable ended;
  bool finished = false;
  std::chrono::steady_clock::time_point finishedAt;

  // Called once by DrainRing as it exits; records the end time before waking the waiter.
  void Finish() {
    std::lock_guard hold(lock);
    finishedAt = std::chrono::steady_clock::now();
    finished = true;
    ended.notify_all();
  }
  // Waits up to `wait` for the end; true once it has come.
  bool WaitForEnd(std::chrono::milliseconds wait) {
    std::unique_lock hold(lock);
    // The predicate covers spurious wake-ups and a Finish that came before the wait began.
    return ended.wait_for(hold, wait, [&] { return finished; });
  }
};

std::optional<SweepOptions> ParseOptions(const std::vector<std::string>& args, int* status) {
  auto parsed = ParseSourceAndOptions(args, {"--range", "--priority"}, "sweep", status);
  if (!parsed) return std::nullopt;
  SweepOptions options;
  options.source = parsed->source;
  // Each value must parse as FIRST:COUNT; the option name decides which field it fills.
  for (const auto& [option, value] : parsed->values) {
    auto range = ParseSectorRange(value);
    if (!range) {
      *status = Fail(kExitUsage, FormatText(GetText("CliMalformedRange"), {std::string_view(option),
                                                                            std::string_view(value)}));
      return std::nullopt;
    }
    (option == "--range" ? options.range : options.priority) = range;
  }
  return options;
}

// Sectors [start, start + count) that lie in the device's range.
uint64_t SectorsInRange(uint64_t start, uint64_t count, const DiskInfo& device) {
  // Example: on a device of sectors [0, 1000), a chunk at 990 of 32 sectors counts 10.
  return SectorRange::Clamped(start, count).Clip(device.sectors()).count();
}

void DrainRing(ScanTask& task, const DiskInfo& device, ChunkRing& ring, ScanScheduler& scheduler,
               SweepCounts& counts) {
  // Front waits at most 100 ms, so a stop request is seen within that time even when the ring is
  // idle.
  while (!task.Is(RunState::StopRequested)) {
    if (auto chunk = ring.Front(std::chrono::milliseconds(100))) {
      const uint64_t start = chunk->FirstSector();
      // A chunk whose read failed brings every sector but the bad ones.
      counts.sectorsRead.fetch_add(SectorsInRange(start, chunk->SectorsRead(), device) - chunk->UnreadSectors());
      counts.unreadSectors.fetch_add(chunk->UnreadSectors());
      // The chunk is marked processed before its ring slot is released.
      scheduler.MarkProcessed(start);
      ring.Pop();
      counts.chunksDone.fetch_add(1);
    } else if (ring.WritingClosed() && ring.Count() == 0) {
      break;
    }
  }
  // Runs on a stop as well, so the main loop's wait always ends.
  counts.Finish();
}

double MegabytesPerSecond(uint64_t bytes, double seconds) {
  // Zero elapsed seconds give a rate of 0 instead of a division by zero.
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

}  // namespace

int RunSweep(const std::vector<std::string>& args) {
  int status = kExitOk;
  auto options = ParseOptions(args, &status);
  if (!options) return status;

  std::string error;
  auto device = DescribeSource(options->source, &error);
  if (!device) return Fail(kExitFailed, options->source + ": " + error);
  const uint64_t sectors = device->sectorCount;
  const SectorRange whole = device->sectors();
  // --range must lie inside the whole device; the device is then narrowed to it, so the scheduler
  // plans only those sectors.
  if (options->range) {
    if (!whole.Contains(*options->range))
      return Fail(kExitUsage, RangeOutside("--range", *options->range, options->source, sectors));
    device->firstSector = options->range->first();
    device->sectorCount = options->range->count();
  }
  // --priority is checked against the whole device, not against the narrowed range.
  if (options->priority && !whole.Contains(*options->priority))
    return Fail(kExitUsage, RangeOutside("--priority", *options->priority, options->source, sectors));

  device->recoveryMode = RecoveryMode::DeepScan;
  ScanSettings settings = PrepareSettings(*device, device->recoveryMode, nullptr);
  if (options->priority) {
    settings.priorityStart = options->priority->first();
    settings.priorityLength = options->priority->count();
  }
  ScanScheduler scheduler;
  if (!scheduler.PrepareScan(*device, settings, {}, &error)) return Fail(kExitFailed, options->source + ": " + error);

  const std::atomic<bool>& interrupted = StopOnInterrupt();
  ScanTask task;
  ChunkRing ring;
  EventQueue notices;  // the reader's: read errors, a source that ended
  SweepCounts counts;
  const auto reads = std::make_shared<ReadCounters>();  // the sweep's chunk reads
  const auto started = std::chrono::steady_clock::now();
  // Both threads capture the locals by reference; they are joined below before any of them goes
  // away.
  std::thread reader([&] { ReaderLoop(task, *device, scheduler, ring, notices, reads); });
  std::thread handler([&] { DrainRing(task, *device, ring, scheduler, counts); });

  // The handler ends last: once it has drained the ring the sweep is over.
  ProgressLine progress;
  const uint64_t planned = scheduler.plannedChunks();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  auto tell = [&] {
    for (const Event& event : notices.TakeAll())
      if (auto text = NoticeText(event)) TellLines(*text);
  };
  for (;;) {
    // An interrupt becomes a stop request here, checked at least every 200 ms.
    if (interrupted) task.Set(RunState::StopRequested);
    tell();
    const uint64_t done = counts.chunksDone;
    // With no planned chunks the sweep is shown as complete.
    const double percent = planned ? 100.0 * static_cast<double>(done) / static_cast<double>(planned) : 100.0;
    progress.Show(FormatText(GetText("CliSweepProgress"),
                             {percent, MegabytesPerSecond(counts.sectorsRead * kSectorSize, elapsed()),
                              uint64_t{reads->failed()}}));
    // The wait also paces the redraw: one refresh every 200 ms until the handler finishes.
    if (counts.WaitForEnd(std::chrono::milliseconds(200))) break;
  }
  handler.join();
  reader.join();
  progress.Done();
  // Prints notices the reader queued after the last poll.
  tell();

  // Timed to the handler's finish, not to the joins.
  const double seconds = std::chrono::duration<double>(counts.finishedAt - started).count();
  const uint64_t sectorsRead = counts.sectorsRead;
  // Sizes are given in MiB (1048576 bytes); the speed uses decimal megabytes.
  PrintLine(GetText("CliSectorsRead"), {sectorsRead, static_cast<double>(sectorsRead) * kSectorSize / 1048576.0});
  PrintLine(GetText("CliFailedChunkReads"), {uint64_t{reads->failed()}, uint64_t{reads->total()}});
  const uint64_t unread = counts.unreadSectors;
  PrintLine(GetText("CliUnreadSectors"), {unread, static_cast<double>(unread) * kSectorSize / 1048576.0});
  PrintSpeed(seconds, static_cast<double>(sectorsRead * kSectorSize) / 1e6);
  // The reader stops the sweep itself when the source ended early; it has said why.
  if (task.Is(RunState::StopRequested))
    return Fail(interrupted ? InterruptedStatus() : kExitFailed, GetText("CliSweepStopped"));
  return kExitOk;
}

}  // namespace vorsa::cli
