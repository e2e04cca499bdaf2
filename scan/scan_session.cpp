#include "scan/scan_session.h"

#include <chrono>

#include "device/real_partitions.h"
#include "filesys/ntfs_mft.h"
#include "filesys/visited_directories.h"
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

// The parse lists of the last scan: each scan fills its own.
void ForgetParsedStructures() {
  KnownMftExtents().Clear();
  IndexBlockExtents().Clear();
  VisitedDirectorySectors().Clear();
}

ChunkData ChunkDataOf(const ScanChunk& chunk) {
  ChunkData data;
  data.firstSector = chunk.FirstSector();
  data.sectorsRead = std::min(chunk.SectorsRead(), kChunkSectors);
  data.whole = chunk.ReadOk();
  data.bytes = std::span<const uint8_t>(chunk.bytes(), size_t{data.sectorsRead} * kSectorSize);
  return data;
}

}  // namespace

ScanSession::ScanSession(UserChannel& user, ScanHooks hooks, ScanClock clock)
    : user_(user), hooks_(std::move(hooks)), timing_(std::move(clock)) {}

ScanSession::~ScanSession() {
  if (task_ && reader_.joinable()) task_->Set(RunState::StopRequested);
  Wait();
}

bool ScanSession::WaitFor(milliseconds limit) {
  std::unique_lock hold(endLock_);
  return ended_.wait_for(hold, limit, [&] { return !running_; });
}

void ScanSession::MarkEnded() {
  std::lock_guard hold(endLock_);
  running_ = false;
  ended_.notify_all();
}

void ScanSession::Wait() {
  // The reader starts the handler, so the handler is known once the reader has ended.
  if (reader_.joinable()) reader_.join();
  if (handler_.joinable()) handler_.join();
}

bool ScanSession::StartScan(ScanTask& task, const DiskInfo& device, RecoveryMode chosen,
                            const ScanSettings* edited) {
  if (LiveThreads().load() != 0) {
    user_.ShowMessage(GetText("WaitHandLastData"));
    return false;
  }
  if (device.diskSectorCount == 0 || device.sectorCount == 0) {
    // A device of no size used to end the program; refusing the scan is enough.
    user_.ShowMessage(GetText("DevSizeErr"));
    ReportEvent(kEventFatal, "Dev size failed!", false);
    return false;
  }
  Wait();  // the workers of an earlier scan have ended; release their threads

  device_ = device;
  device_.recoveryMode = SettleRecoveryMode(device, chosen);
  settings_ = edited ? *edited : PrepareSettings(device_, device_.recoveryMode, settings_ ? &*settings_ : nullptr);
  task_ = &task;
  readCounters_ = std::make_shared<ReadCounters>();
  task.Set(RunState::Running);
  {
    std::lock_guard hold(endLock_);
    running_ = true;
  }
  // Counted in here, not only in the thread, so that a second StartScan
  // right after this one is refused.
  LiveThreads().fetch_add(1);
  reader_ = std::thread([this, &task] {
    DiskScanAndViewThread(task);
    LiveThreads().fetch_sub(1);
  });
  return true;
}

void ScanSession::DiskScanAndViewThread(ScanTask& task) {
  scanCompleted_ = false;
  timing_.Start();
  scheduler_ = std::make_unique<ScanScheduler>();
  std::string error;
  if (!scheduler_->PrepareScan(device_, *settings_, hooks_.sources, &error, &hits_)) {
    user_.ShowMessage(GetText("DevSizeErr"));
    ReportEvent(kEventFatal, "Dev size failed!", false);
    task.Set(RunState::StopRequested);
    scheduler_.reset();
    MarkEnded();
    return;
  }
  ring_ = std::make_unique<ChunkRing>();
  AddedPartitionStarts().Clear();  // partitions of an earlier scan are added again
  ForgetParsedStructures();
  if (settings_->buildPartitions && hooks_.addRealPartitions) hooks_.addRealPartitions(device_);
  // Told once the known partitions are read, before the sweep it announces.
  if (scheduler_->sweepsForMissingFreeSpace()) user_.ShowMessage(GetText("FreeSpaceUnknown"));

  LiveThreads().fetch_add(1);
  handler_ = std::thread([this, &task] {
    HandThread(task);
    LiveThreads().fetch_sub(1);
    MarkEnded();
  });
  ReaderLoop(task, device_, *scheduler_, *ring_, user_, readCounters_, hooks_.reader);
}

// The handler is the chain of its kind's processors. A clone is not a scan:
// it offers no save and builds no results.
void ScanSession::HandThread(ScanTask& task) {
  const HandlerKind kind = ChooseHandler(hooks_.handlers);
  std::vector<ChunkProcessor*> processors = hooks_.processors.For(kind);
  std::optional<CloneProcessor> clone;
  if (kind == HandlerKind::DiskClone && hooks_.clone) processors.insert(processors.begin(), &clone.emplace(*hooks_.clone));
  ProcessorChain chain(std::move(processors));
  // The clone posts figures of its own.
  RunChunkLoop(task, chain, kind != HandlerKind::DiskClone);
  if (kind != HandlerKind::DiskClone) OfferToSave();
  EndOfScan();
  if (kind != HandlerKind::DiskClone) PostProcess(task);
}

void CloneProcessor::BeginScan(const ScanContext& scan, DeepScanStatus&) {
  task_ = &scan.task;
  clone_.Begin(scan.task);
}

void CloneProcessor::ProcessChunk(const ChunkData& chunk, DeepScanStatus&) {
  if (!clone_.WriteChunk(chunk)) task_->Set(RunState::StopRequested);
}

void CloneProcessor::EndScan(bool, DeepScanStatus&) { clone_.End(*task_); }

void ScanSession::Publish(const DeepScanStatus& status, bool final) {
  {
    std::lock_guard hold(statusLock_);
    lastStatus_ = status;
  }
  if (final) Status().PostFinalStatus(status);
  else Status().PostStatus(status);
}

DeepScanStatus ScanSession::LastStatus() const {
  std::lock_guard hold(statusLock_);
  return lastStatus_;
}

void ScanSession::RunChunkLoop(ScanTask& task, ChunkProcessor& processor, bool postStatus) {
  DeepScanStatus status;
  status.totalSectors = IsFileSystemMode(device_.recoveryMode) && !scheduler_->sweepsForMissingFreeSpace()
                            ? scheduler_->plannedChunks() * kChunkSectors
                            : device_.sectorCount;
  // A resumed scan starts with what it had done.
  status.sectorsDone = scheduler_->bitmap().CountIn(ChunkState::Processed) * kChunkSectors;
  timing_.SetDoneAtStart(status.sectorsDone);

  // The handler reads beside the reader through a reader of its own, so a
  // record that runs past its chunk does not wait behind a chunk read.
  std::optional<DeviceHandle> reader = OpenDevice(device_);
  const ScanContext context{device_, *settings_, task, *scheduler_, hits_, *readCounters_,
                            reader.value_or(DeviceHandle{}), hooks_.results};
  processor.BeginScan(context, status);
  if (postStatus) Publish(status, false);

  // The loop ends when the reader is done and the ring is drained, paused
  // or not: a scan paused just as the reader ended must still finish.
  while (!task.Is(RunState::StopRequested)) {
    if (auto chunk = ring_->Front(kRingPoll)) {
      processor.ProcessChunk(ChunkDataOf(*chunk), status);
      status.sectorsDone += kChunkSectors;
      if (postStatus) Publish(status, false);
      scheduler_->MarkProcessed(chunk->FirstSector());
      ring_->Pop();
    } else if (ring_->WritingClosed() && ring_->Count() == 0) {
      break;
    }
  }
  // The word says how the reading ended only once the reader has ended.
  while (!ring_->WritingClosed()) std::this_thread::sleep_for(kRingPoll);
  ring_.reset();
  if (task.Is(RunState::Finished)) scanCompleted_ = true;
  processor.EndScan(task.Is(RunState::StopRequested), status);
  if (postStatus) Publish(status, true);
}

void ScanSession::OfferToSave() {
  if (hooks_.saveOffer == SaveOffer::Never || !hooks_.saveScan) return;
  if (hooks_.saveOffer == SaveOffer::Always) {
    scheduler_->bitmap().ForgetHandedOut();
    if (!hooks_.saveScan(device_, *scheduler_, hits_, *readCounters_)) user_.ShowMessage(GetText("SaveScanDataFailed"));
    return;
  }
  if (quitting_) return;
  const uint64_t elapsed = timing_.ElapsedSeconds();
  if (elapsed < kMinSecondsBeforeSaveOffer) return;
  // Writing a saved scan onto the device being recovered could overwrite
  // what the user wants back.
  if (hooks_.saveFolderOnDevice && hooks_.saveFolderOnDevice(device_)) return;
  ReportEvent(kEventScanDuration, FormatText("Scan minute: %u", {elapsed / 60}), true);
  ChunkBitmap& bitmap = scheduler_->bitmap();
  bitmap.ForgetHandedOut();
  if (bitmap.CountIn(ChunkState::Processed) * kChunkSectors < kMinSectorsWorthSaving) return;
  if (!user_.Ask(GetText("IfSaveScanData"))) return;
  if (!hooks_.saveScan(device_, *scheduler_, hits_, *readCounters_)) user_.ShowMessage(GetText("SaveScanDataFailed"));
}

void ScanSession::EndOfScan() {
  scheduler_.reset();
  AddedPartitionStarts().Clear();
  KnownMftExtents().Clear();
  IndexBlockExtents().Clear();
}

void ScanSession::PostProcess(ScanTask& task) {
  if (!scanCompleted_) return;
  // The word goes back to Running while results are built, unless a stop
  // came in meanwhile.
  RunState finished = RunState::Finished;
  if (!task.CompareExchange(finished, RunState::Running)) return;
  user_.Notify(kMsgPostProcessBegins, 0, 0);
  if (hooks_.handFoundInfo) hooks_.handFoundInfo(device_);
  user_.Notify(kMsgPostProcessEnds, 0, 0);
  task.FinishIfRunning();
}

}  // namespace vorsa
