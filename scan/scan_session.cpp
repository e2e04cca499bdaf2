#include "scan/scan_session.h"

#include <chrono>

#include "foundation/events.h"
#include "foundation/live_threads.h"
#include "foundation/texts.h"
#include "layout/volume_boot.h"
#include "scan/reader_loop.h"

namespace vorsa {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRingPoll{100};
constexpr uint64_t kMinSecondsBeforeSaveOffer = 300;
constexpr uint64_t kMinSectorsWorthSaving = 204800;  // 100 MiB

constexpr uint32_t kEventScanDuration = 22;

}  // namespace

HandlerKind ChooseHandler(const HandlerSwitches& switches) {
  if (switches.movFragRecovery) return HandlerKind::MovFragments;
  if (switches.mtsFragRecovery) return HandlerKind::MtsFragments;
  if (switches.diskCloneEdition) return HandlerKind::DiskClone;
  return HandlerKind::FileScan;
}

const std::vector<ChunkProcessor*>& HandlerProcessors::For(HandlerKind kind) const {
  switch (kind) {
    case HandlerKind::MovFragments: return movFragments;
    case HandlerKind::MtsFragments: return mtsFragments;
    case HandlerKind::DiskClone: return diskClone;
    case HandlerKind::FileScan: break;
  }
  return fileScan;
}

namespace {

ChunkData ChunkDataOf(const ScanChunk& chunk) {
  ChunkData data;
  data.firstSector = chunk.FirstSector();
  data.sectorsRead = std::min(chunk.SectorsRead(), kChunkSectors);
  data.whole = chunk.ReadOk();
  data.bytes = std::span<const uint8_t>(chunk.bytes(), size_t{data.sectorsRead} * kSectorSize);
  return data;
}

}  // namespace

ScanSession::ScanSession(ScanHooks hooks, FrontEnd* frontEnd, ScanClock clock)
    : hooks_(std::move(hooks)), frontEnd_(frontEnd), timing_(std::move(clock)) {}

ScanSession::~ScanSession() {
  if (state_) state_->job->Cancel();
  Wait();
}

bool ScanSession::WaitFor(milliseconds limit) {
  std::unique_lock hold(endLock_);
  return ended_.wait_for(hold, limit, [&] { return !running_; });
}

void ScanSession::MarkReaderDone() {
  {
    std::lock_guard hold(endLock_);
    readerDone_ = true;
  }
  ended_.notify_all();
}

void ScanSession::Wait() {
  // The reader starts the handler, so the handler is known once the reader has ended.
  if (reader_.joinable()) reader_.join();
  if (handler_.joinable()) handler_.join();
}

ScanStart ScanSession::StartScan(const DiskInfo& device, RecoveryMode chosen, const ScanSettings* edited) {
  {
    std::lock_guard hold(endLock_);
    if (running_) return {{}, ScanRefusal::Busy};
  }
  if (device.diskSectorCount == 0 || device.sectorCount == 0) {
    // A device of no size used to end the program; refusing the scan is enough.
    ReportEvent(kEventFatal, "Dev size failed!", false);
    return {{}, ScanRefusal::NoSize};
  }
  Wait();  // the workers of the last scan have ended; release their threads

  DiskInfo scanned = device;
  scanned.recoveryMode = SettleRecoveryMode(device, chosen);
  const ScanSettings settings =
      edited ? *edited : PrepareSettings(scanned, scanned.recoveryMode, state_ ? &state_->settings : nullptr);
  const bool clone = ChooseHandler(hooks_.handlers) == HandlerKind::DiskClone;
  auto job = std::make_shared<JobControl>(clone ? JobKind::Clone : JobKind::Scan, frontEnd_);
  job->OnPause([this](bool paused) { paused ? timing_.Pause() : timing_.Resume(); });
  state_ = std::make_shared<ScanState>(job, std::move(scanned), settings);
  {
    std::lock_guard hold(endLock_);
    running_ = true;
    readerDone_ = false;
    failure_ = nullptr;
    noSize_ = false;
    openFailure_.reset();
  }
  // Counted in here, not only in the thread, so that the program knows a
  // worker runs from the moment the scan is accepted.
  LiveThreads().fetch_add(1);
  reader_ = std::thread([this, scan = state_] {
    {
      JobScope working(*scan->job);
      try {
        DiskScanAndViewThread(*scan);
      } catch (...) {
        // The handler, when it runs, ends the job; else the reader does.
        ReaderFailed(*scan, std::current_exception());
      }
    }
    LiveThreads().fetch_sub(1);
  });
  return {JobHandle(job), ScanRefusal::None};
}

void ScanSession::ReaderFailed(ScanState& scan, std::exception_ptr error) {
  bool handlerRuns = false;
  {
    std::lock_guard hold(endLock_);
    failure_ = error;
    handlerRuns = handler_.joinable();
  }
  scan.task().Set(RunState::StopRequested);
  if (ring_) ring_->CloseWriting();
  MarkReaderDone();
  if (!handlerRuns) MarkEnded(scan);
}

void ScanSession::DiskScanAndViewThread(ScanState& scan) {
  JobControl& job = *scan.job;
  scanCompleted_ = false;
  timing_.Start();
  std::string error;
  if (!scan.scheduler.PrepareScan(scan.device, scan.settings, hooks_.sources, &error, &scan.hits, &scan.task())) {
    ReportEvent(kEventFatal, "Dev size failed!", false);
    scan.task().Set(RunState::StopRequested);
    {
      std::lock_guard hold(endLock_);
      noSize_ = true;
    }
    MarkReaderDone();
    MarkEnded(scan);
    return;
  }
  ring_ = std::make_unique<ChunkRing>();
  if (scan.settings.buildPartitions && hooks_.addRealPartitions) {
    job.SetPhase(ScanPhase::ReadingPartitions);
    hooks_.addRealPartitions(scan);
  }
  // Told once the known partitions are read, before the sweep it announces.
  if (scan.scheduler.sweepsForMissingFreeSpace()) job.Post(FreeSpaceUnknown{});
  job.SetPhase(ScanPhase::Scanning);

  LiveThreads().fetch_add(1);
  {
    std::lock_guard hold(endLock_);
    handler_ = std::thread([this, shared = state_] {
      {
        JobScope working(*shared->job);
        try {
          HandThread(*shared);
        } catch (...) {
          HandlerFailed(*shared, std::current_exception());
        }
      }
      LiveThreads().fetch_sub(1);
      MarkEnded(*shared);
    });
  }
  auto openFailure = ReaderLoop(scan.task(), scan.device, scan.scheduler, *ring_, job, scan.reads, hooks_.reader);
  {
    std::lock_guard hold(endLock_);
    openFailure_ = std::move(openFailure);
  }
  MarkReaderDone();
}

void ScanSession::HandlerFailed(ScanState& scan, std::exception_ptr error) {
  {
    std::lock_guard hold(endLock_);
    failure_ = error;
  }
  // The reader sees the stop at its next wait for a slot and ends.
  scan.task().Set(RunState::StopRequested);
  ReleaseRing();
}

void ScanSession::ReleaseRing() {
  {
    // The reader may still be inside the ring (closing it for writing).
    std::unique_lock hold(endLock_);
    ended_.wait(hold, [&] { return readerDone_; });
  }
  ring_.reset();
}

void ScanSession::MarkEnded(ScanState& scan) {
  JobFinished finished;
  {
    std::lock_guard hold(endLock_);
    if (failure_) {
      finished = FailedBy(failure_);
    } else if (noSize_) {
      finished = {JobOutcome::Failed, JobFailure::DeviceHasNoSize};
    } else if (openFailure_) {
      finished = {JobOutcome::Failed, JobFailure::DeviceOpenFailed, 0, *openFailure_};
    } else {
      finished.outcome = scanCompleted_ ? JobOutcome::Completed : JobOutcome::Stopped;
    }
  }
  scan.job->SetPhase(ScanPhase::Ended);
  scan.job->Finish(std::move(finished));
  {
    std::lock_guard hold(endLock_);
    running_ = false;
  }
  ended_.notify_all();
}

// The handler is the chain of its kind's processors. A clone is not a scan:
// it offers no save and builds no results.
void ScanSession::HandThread(ScanState& scan) {
  const HandlerKind kind = ChooseHandler(hooks_.handlers);
  std::vector<ChunkProcessor*> processors = hooks_.processors.For(kind);
  std::optional<CloneProcessor> clone;
  if (kind == HandlerKind::DiskClone && hooks_.clone) processors.insert(processors.begin(), &clone.emplace(*hooks_.clone));
  ProcessorChain chain(std::move(processors));
  // The clone posts figures of its own.
  RunChunkLoop(scan, chain, kind != HandlerKind::DiskClone);
  if (kind == HandlerKind::DiskClone) return;
  OfferToSave(scan);
  PostProcess(scan);
}

void CloneProcessor::BeginScan(const ScanContext& scan, DeepScanStatus&) {
  job_ = &scan.job;
  clone_.Begin(scan.job);
}

void CloneProcessor::ProcessChunk(const ChunkData& chunk, DeepScanStatus&) {
  if (!clone_.WriteChunk(chunk)) job_->word().Set(RunState::StopRequested);
}

void CloneProcessor::EndScan(bool, DeepScanStatus&) { clone_.End(*job_); }

void ScanSession::Publish(ScanState& scan, const DeepScanStatus& status) {
  {
    std::lock_guard hold(statusLock_);
    lastStatus_ = status;
  }
  scan.job->SetReadTally(scan.reads->failed(), scan.reads->total());
  scan.job->Report(status);
}

DeepScanStatus ScanSession::LastStatus() const {
  std::lock_guard hold(statusLock_);
  return lastStatus_;
}

void ScanSession::RunChunkLoop(ScanState& scan, ChunkProcessor& processor, bool postStatus) {
  ScanTask& task = scan.task();
  ScanScheduler& scheduler = scan.scheduler;
  DeepScanStatus status;
  status.totalSectors = IsFileSystemMode(scan.device.recoveryMode) && !scheduler.sweepsForMissingFreeSpace()
                            ? scheduler.plannedChunks() * kChunkSectors
                            : scan.device.sectorCount;
  // A resumed scan starts with what it had done.
  status.sectorsDone = scheduler.bitmap().CountIn(ChunkState::Processed) * kChunkSectors;
  timing_.SetDoneAtStart(status.sectorsDone);

  // The handler reads beside the reader through a reader of its own, so a
  // record that runs past its chunk does not wait behind a chunk read.
  std::optional<DeviceHandle> reader = OpenDevice(scan.device);
  const ScanContext context(scan, reader.value_or(DeviceHandle{}), hooks_.results);
  processor.BeginScan(context, status);
  if (postStatus) Publish(scan, status);

  // The loop ends when the reader is done and the ring is drained, paused
  // or not: a scan paused just as the reader ended must still finish.
  while (!task.Is(RunState::StopRequested)) {
    if (auto chunk = ring_->Front(kRingPoll)) {
      const ChunkData data = ChunkDataOf(*chunk);
      processor.StartChunk(data);
      processor.ProcessChunk(data, status);
      status.sectorsDone += kChunkSectors;
      status.unreadSectors += chunk->UnreadSectors();
      if (postStatus) Publish(scan, status);
      scheduler.MarkProcessed(chunk->FirstSector());
      ring_->Pop();
    } else if (ring_->WritingClosed() && ring_->Count() == 0) {
      break;
    }
  }
  // The word says how the reading ended only once the reader has ended.
  ReleaseRing();
  if (task.Is(RunState::Finished)) scanCompleted_ = true;
  const bool stopped = task.Is(RunState::StopRequested);
  if (!stopped && postStatus) scan.job->SetPhase(ScanPhase::BuildingResults);
  processor.EndScan(stopped, status);
  if (postStatus) Publish(scan, status);
}

void ScanSession::OfferToSave(ScanState& scan) {
  if (!hooks_.saveScan || hooks_.saveOffer == SaveOffer::Never) return;
  if (hooks_.saveOffer == SaveOffer::EveryEnd) {
    scan.scheduler.bitmap().ForgetHandedOut();
    if (!hooks_.saveScan(scan)) scan.job->Post(ScanSaveFailed{});
    return;
  }
  if (quitting_) return;
  const uint64_t elapsed = timing_.ElapsedSeconds();
  if (elapsed < kMinSecondsBeforeSaveOffer) return;
  // Writing a saved scan onto the device being recovered could overwrite
  // what the user wants back.
  if (hooks_.saveFolderOnDevice && hooks_.saveFolderOnDevice(scan.device)) return;
  ReportEvent(kEventScanDuration, FormatText("Scan minute: %u", {elapsed / 60}), true);
  ChunkBitmap& bitmap = scan.scheduler.bitmap();
  bitmap.ForgetHandedOut();
  if (bitmap.CountIn(ChunkState::Processed) * kChunkSectors < kMinSectorsWorthSaving) return;
  if (hooks_.saveOffer == SaveOffer::Ask && !scan.job->Ask(QuestionKind::SaveScan)) return;
  if (!hooks_.saveScan(scan)) scan.job->Post(ScanSaveFailed{});
}

void ScanSession::PostProcess(ScanState& scan) {
  if (!scanCompleted_) return;
  // The word goes back to Running while results are built, unless a stop
  // came in meanwhile.
  ScanTask& task = scan.task();
  RunState finished = RunState::Finished;
  if (!task.CompareExchange(finished, RunState::Running)) return;
  scan.job->SetPhase(ScanPhase::PostProcessing);
  if (hooks_.handFoundInfo) hooks_.handFoundInfo(scan);
  task.FinishIfRunning();
}

}  // namespace vorsa
