/*
 * Drives one scan for the interface: it starts the scan through a ScanSession, turns the session's
 * events into a progress of two text lines, a phase and a percent, and emits that with the job's
 * other signals on the object's own thread. Events are drained when EventsWaiting is called and
 * again by a 200 ms timer, which also refreshes the times between figures. ChunkTally and
 * ChunkGate sit in the scan's chunk chains. The tally keeps one entry per chunk, and the gate lets
 * a progress save take its snapshot only between two chunks.
 */
#include "ui/scan_job.h"

#include <QPointer>

#include "appkit/notice_texts.h"
#include "foundation/config.h"
#include "persist/saved_scans.h"
#include "recovery/save_guard.h"
#include "scan/progress.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

// How often the progress is taken from the scan.
constexpr int kPollMs = 200;
// Sectors in one MiB when a sector is 512 bytes; divides the sector counts shown.
constexpr uint64_t kSectorsPerMiB = 2048;

QString Lines(const std::string& text) { return Q(text).trimmed(); }

}  // namespace

void ChunkTally::BeginScan(const ScanContext& scan, DeepScanStatus&) {
  std::lock_guard hold(lock_);
  // One zeroed entry per bit of the scheduler's bitmap, cleared again at each scan's start.
  states_.assign(scan.scheduler.bitmap().size(), 0);
}

void ChunkTally::ProcessChunk(const ChunkData& chunk, DeepScanStatus&) {
  std::lock_guard hold(lock_);
  const uint64_t index = chunk.firstSector / kChunkSectors;
  // A chunk beyond the bitmap's size is ignored.
  if (index < states_.size()) states_[index] = 2;
}

std::vector<uint8_t> ChunkTally::Snapshot() const {
  std::lock_guard hold(lock_);
  return states_;
}

// Enter goes first and Leave last in each gated chain, so the gate is open only from the end of
// one chunk to the start of the next; before the first chunk it is open with no chunk handled.
void ChunkGate::Enter::BeginScan(const ScanContext&, DeepScanStatus&) { gate_.Open(std::nullopt); }

void ChunkGate::Enter::ProcessChunk(const ChunkData&, DeepScanStatus&) { gate_.Shut(); }

void ChunkGate::Leave::ProcessChunk(const ChunkData& chunk, DeepScanStatus&) { gate_.Open(chunk.firstSector); }

void ChunkGate::Leave::EndScan(bool, DeepScanStatus&) { gate_.Shut(); }

void ChunkGate::Open(std::optional<uint64_t> handled) {
  {
    std::lock_guard hold(lock_);
    shut_ = false;
    lastHandled_ = handled;
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  opened_.notify_all();
}

void ChunkGate::Shut() {
  std::lock_guard hold(lock_);
  shut_ = true;
}

void ChunkGate::BetweenChunks(const std::function<bool()>& ended,
                          const std::function<void(std::optional<uint64_t>)>& take) {
  std::unique_lock hold(lock_);
  // The scan's end opens nothing: it is polled.
  while (shut_ && !ended()) opened_.wait_for(hold, std::chrono::milliseconds(50));
  // take runs with lock_ held, so the next chunk's Enter waits in Shut until the snapshot is done.
  take(lastHandled_);
}

// The edition's "ClassifyFile" decides whether the views by type and date are filled.
ScanJob::ScanJob(QObject* parent, ScanClock clock)
    : QObject(parent), parts_(std::make_unique<ScanParts>(SoftCfgOn("ClassifyFile"))) {
  ScanHooks hooks = ScanPartsHooks(*parts_);
  // Inserted before the gate, so the file chain runs enter, tally, the other processors, then
  // leave.
  hooks.processors.fileScan.insert(hooks.processors.fileScan.begin(), &tally_);
  for (std::vector<ChunkProcessor*>* chain :
       {&hooks.processors.fileScan, &hooks.processors.movFragments, &hooks.processors.mtsFragments}) {
    chain->insert(chain->begin(), &gate_.enter());
    chain->push_back(&gate_.leave());
  }
  hooks.sources.loadSavedScan = [this](const DiskInfo&, ChunkBitmap& bitmap, HitStore& hits, const ScanTask& task) {
    std::shared_ptr<SavedScan> save;
    {
      std::lock_guard hold(resumeLock_);
      // Moved out, so a resumed save is applied to one scan only; with none, the hook returns
      // false.
      save = std::move(resumed_);
    }
    return save && ApplySavedScan(std::move(*save), bitmap, hits, task);
  };
  // A scan that ends after a long while is offered to be saved where the
  // progress bar's Save puts it, unless that is on the device scanned.
  hooks.saveOffer = SaveOffer::Ask;
  hooks.saveScan = [](ScanState& scan) { return bool(SaveScanData(TakeScanSnapshot(scan), SaveTarget{})); };
  hooks.saveFolderOnDevice = [](const DiskInfo& scanned) { return SavesOntoScannedDevice(ScanSaveFolder(), scanned); };
  session_ = std::make_unique<ScanSession>(std::move(hooks), this, std::move(clock));
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &ScanJob::Poll);
}

ScanJob::~ScanJob() {
  // A save under way ends first: it reads the scan's state.
  saver_.reset();
  if (running_) session_->SetQuitting();
  // The session cancels its scan and joins its workers; the queued drains
  // left go with this object.
  session_.reset();
}

void ScanJob::EventsWaiting(QueueId) {
  // Coalesces: only the first call after a drain posts one. Drain clears the flag before taking
  // events, so events arriving during it post another.
  if (drainQueued_.exchange(true)) return;
  // Queued, so Drain and the signals it emits run on this object's thread.
  QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
}

bool ScanJob::Start(const DiskInfo& device, RecoveryMode mode, const ScanSettings& settings,
                    std::shared_ptr<SavedScan> resumed) {
  {
    std::lock_guard hold(resumeLock_);
    // Stored before the scan starts, where the loadSavedScan hook takes it.
    resumed_ = std::move(resumed);
  }
  const ScanStart start = session_->StartScan(device, mode, &settings);
  if (!start) {
    // Busy is the only refusal told apart; every other one is reported with the DevSizeErr text.
    emit message(Q(GetText(start.refusal == ScanRefusal::Busy ? "WaitHandLastData" : "DevSizeErr")));
    return false;
  }
  job_ = start.job;
  last_ = {};
  running_ = true;
  paused_ = stopped_ = false;
  progress_ = {};
  phasesSeen_ = {ScanPhase::Preparing};
  progress_.line1 = Q(GetText("WaitScanData"));
  poll_.start();
  emit progressChanged(progress_);
  return true;
}

void ScanJob::Pause() {
  if (!running_ || paused_) return;
  job_.Pause();
  paused_ = true;
}

void ScanJob::Resume() {
  if (!running_ || !paused_) return;
  job_.Resume();
  paused_ = false;
}

void ScanJob::Stop() {
  if (!running_) return;
  stopped_ = true;
  paused_ = false;
  // stopped_ makes End report the scan as not completed, whatever outcome the job gives.
  job_.Stop();
}

void ScanJob::SetQuitting() { session_->SetQuitting(); }

bool ScanJob::SaveProgress(const std::filesystem::path& folder) {
  const std::shared_ptr<ScanState> scan = session_->state();
  // One save at a time, and only for a job that has a scan state.
  if (saving_ || !scan || !job_) return false;
  saver_.reset();  // the last save has told its end
  saving_ = true;
  // Only a scan this call pauses is resumed by Saved; one the user paused stays paused.
  const bool resume = running_ && !paused_;
  if (resume) job_.Pause();
  // The job handle and scan state are captured as they are now, so a later Start does not change
  // what this save reads.
  saver_ = std::make_unique<BackgroundJob>(JobKind::Save, [this, scan, job = job_, folder, resume](const ScanTask&) {
    ScanSnapshot snapshot;
    gate_.BetweenChunks([&job] { return job.Ended(); }, [&](std::optional<uint64_t> handled) {
      snapshot = TakeScanSnapshot(*scan);
      // Its processors are done with it; the loop marks it a moment later.
      if (handled && *handled / kChunkSectors < snapshot.chunkMap.size())
        snapshot.chunkMap[*handled / kChunkSectors] = static_cast<uint8_t>(ChunkState::Processed);
    });
    // A scan that never began reading has nothing to go on from; a save
    // written onto the scanned device could overwrite what is recovered.
    SaveOutcome outcome;
    // An empty chunk map means no chunk was recorded when the snapshot was taken.
    if (snapshot.chunkMap.empty())
      outcome.error = GetText("SaveNothingRead");
    else if (SavesOntoScannedDevice(folder, snapshot.device))
      outcome.error = FormatText(GetText("SaveFolderOnScannedDevice"), {std::string_view(folder.string())});
    else
      outcome = SaveScanData(snapshot, SaveTarget{folder, std::nullopt});
    const QString told = Q(outcome ? outcome.dataPath.string() : outcome.error);
    // Handed back to this object's thread, where Saved emits the result.
    QMetaObject::invokeMethod(this, [this, ok = bool(outcome), told, resume] { Saved(ok, told, resume); },
                              Qt::QueuedConnection);
  });
  return true;
}

void ScanJob::Saved(bool ok, const QString& pathOrReason, bool resume) {
  saving_ = false;
  // A scan that stopped or ended during the save is not resumed.
  if (resume && running_ && !paused_ && !stopped_) job_.Resume();  // unless paused meanwhile
  emit saved(ok, pathOrReason);
}

void ScanJob::EnterPhase(ScanPhase phase) {
  // After the end, only the closing phases are taken.
  if (!running_ && phase != ScanPhase::Finished && phase != ScanPhase::Stopped) return;
  // A scan whose every chunk went by between two drains was still scanning.
  if (phase == ScanPhase::Building && !phasesSeen_.contains(ScanPhase::Scanning)) RenderDeepScan(last_);
  progress_.phase = phase;
  phasesSeen_.insert(phase);
  if (phase == ScanPhase::Building) {
    progress_.line1 = Q(GetText("HandFoundInfo"));
    // The scanning figures are cleared; this phase shows its single line.
    progress_.line2.clear();
  }
  emit progressChanged(progress_);
}

void ScanJob::RenderDeepScan(const JobProgress& figures) {
  const DeepScanStatus& status = figures.deepScan;
  progress_.phase = ScanPhase::Scanning;
  phasesSeen_.insert(ScanPhase::Scanning);
  const uint64_t total = status.totalSectors;
  // Clamped, so the figures never show more done than the total.
  const uint64_t done = std::min(status.sectorsDone, total);
  progress_.filesFound = status.fileHits;
  progress_.line1 = Q(SoftCfgOn("MustScanEnd") ? GetText("RecoverWait") : GetText("RecoverImmediately"));
  if (paused_) progress_.line1 = Q(GetText("ScanPaused"));
  std::string rate;
  if (figures.readsTotal > 0)
    rate = FormatText(GetText("ReadSuccessRate"),
                      {uint64_t{figures.readsTotal - figures.readsFailed} * 100 / figures.readsTotal});
  rate += UnreadSectorsText(status.unreadSectors);
  // The files the explorer lists already (the volumes' files), and those
  // the signatures found, which are listed when the scan ends.
  const uint64_t found = results().FileCount() + status.fileHits;
  std::string line = FormatText("%s: %u(MB)/%u(MB)     %s: %u     ",
                                {std::string_view(GetText("ScanRange")), done / kSectorsPerMiB, total / kSectorsPerMiB,
                                 std::string_view(GetText("FindFileNum")), found});
  // The rate, when there is one, is set apart by five spaces and handed to the time text; when no
  // time text comes back, neither the time nor the rate is added.
  if (auto time = session_->timing().BuildTimeText(done, total, rate.empty() ? rate : "     " + rate)) line += *time;
  progress_.line2 = Lines(line);
  // With no percent to give, the bar keeps the last one.
  if (auto percent = ProgressPercent(done, total)) progress_.percent = static_cast<int>(*percent);
}

void ScanJob::Render(const JobProgress& figures) {
  switch (figures.latest) {
    case StatusKind::DeepScan:
      // Deep-scan figures that arrive after the building phase began do not overwrite its lines.
      if (progress_.phase == ScanPhase::Preparing || progress_.phase == ScanPhase::Scanning) RenderDeepScan(figures);
      break;
    case StatusKind::FileSystem: {
      const FileSystemStatus& parse = figures.fileSystem;
      progress_.line1 = Q(GetText("WaitParseData"));
      progress_.line2 = Q(FormatText("%s: %u   %s: %u       %s: %u   %s: %u",
                                     {std::string_view(GetText("FindFileNum")), uint64_t{parse.files},
                                      std::string_view(GetText("DirFind")), uint64_t{parse.folders},
                                      std::string_view(GetText("FindDelFile")), uint64_t{parse.deletedFiles},
                                      std::string_view(GetText("FindDelDir")), uint64_t{parse.deletedFolders}}));
      break;
    }
    case StatusKind::ViewFiling: {
      const ViewFilingStatus& filing = figures.viewFiling;
      progress_.line1 = Q(GetText("WaitSortFile"));
      progress_.line2 = Q(FormatText("%s: %u    %s: %u", {std::string_view(GetText("NumberFileSorted")),
                                                            uint64_t{filing.nodesExamined},
                                                            std::string_view(GetText("TotalFiles")),
                                                            uint64_t{filing.nodeCount}}));
      break;
    }
    case StatusKind::StepText: {
      const StepTextStatus& step = figures.step;
      progress_.line1 = Q(step.title);
      progress_.line2 = Q(step.line1 + (step.line2.empty() ? "" : "   " + step.line2));
      break;
    }
    default: break;
  }
}

void ScanJob::Handle(const Event& event) {
  if (const auto* changed = std::get_if<ProgressChanged>(&event)) {
    last_ = changed->progress;
    Render(last_);
  } else if (const auto* phase = std::get_if<ScanPhaseChanged>(&event)) {
    // Both engine phases show as the single building phase.
    if (phase->phase == vorsa::ScanPhase::BuildingResults || phase->phase == vorsa::ScanPhase::PostProcessing)
      EnterPhase(ScanPhase::Building);
  } else if (const auto* end = std::get_if<JobFinished>(&event)) {
    End(*end);
  } else if (const auto* question = std::get_if<QuestionAsked>(&event)) {
    if (question->kind == QuestionKind::SaveScan) emit saveOffered(question->id);
    else job_.Answer(question->id, false);
  } else if (auto text = NoticeText(event)) {
    emit message(Q(*text));
  }
}

void ScanJob::Drain() {
  drainQueued_ = false;
  if (!job_) return;
  for (const Event& event : job_.TakeEvents()) Handle(event);
  // One progress signal per drain, however many events it held.
  if (running_) emit progressChanged(progress_);
}

void ScanJob::End(const JobFinished& end) {
  poll_.stop();
  running_ = paused_ = false;
  const bool completed = end.outcome == JobOutcome::Completed && !stopped_;
  // A scan that ended before any drain showed it scanning still gets its range and count lines.
  if (!phasesSeen_.contains(ScanPhase::Scanning)) RenderDeepScan(last_);
  progress_.phase = completed ? ScanPhase::Finished : ScanPhase::Stopped;
  phasesSeen_.insert(progress_.phase);
  progress_.line1 = Q(completed ? GetText("ScanFinished") : GetText("ScanStopped"));
  // A stopped scan keeps the last percent it reached.
  if (completed) progress_.percent = 100;
  emit progressChanged(progress_);
  // Emitted after progressChanged, so listeners already have the final lines when finished
  // arrives.
  emit finished(completed);
}

void ScanJob::Poll() {
  Drain();
  // Times and rate move on between the scan's figures.
  if (running_ && progress_.phase == ScanPhase::Scanning) {
    RenderDeepScan(last_);
    emit progressChanged(progress_);
  }
}

}  // namespace vorsa::ui
