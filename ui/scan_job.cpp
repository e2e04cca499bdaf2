#include "ui/scan_job.h"

#include <QPointer>

#include "foundation/config.h"
#include "foundation/status_slot.h"
#include "scan/progress.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

// How often the progress is taken from the scan.
constexpr int kPollMs = 200;
constexpr uint64_t kSectorsPerMiB = 2048;

QString Lines(const std::string& text) { return Q(text).trimmed(); }

}  // namespace

void ChunkTally::BeginScan(const ScanContext& scan, DeepScanStatus&) {
  std::lock_guard hold(lock_);
  states_.assign(scan.scheduler.bitmap().size(), 0);
}

void ChunkTally::ProcessChunk(const ChunkData& chunk, DeepScanStatus&) {
  std::lock_guard hold(lock_);
  const uint64_t index = chunk.firstSector / kChunkSectors;
  if (index < states_.size()) states_[index] = 2;
}

std::vector<uint8_t> ChunkTally::Snapshot() const {
  std::lock_guard hold(lock_);
  return states_;
}

void ScanJob::Channel::ShowMessage(const std::string& text) {
  QPointer<ScanJob> job(&job_);
  const QString message = Q(text);
  QMetaObject::invokeMethod(&job_, [job, message] {
    if (job) emit job->message(message);
  }, Qt::QueuedConnection);
}

void ScanJob::Channel::Notify(uint32_t message, uint64_t, uint64_t) {
  if (message != kMsgPostProcessBegins) return;
  QMetaObject::invokeMethod(&job_, [job = &job_] { job->EnterPhase(ScanPhase::Building); }, Qt::QueuedConnection);
}

ScanJob::ScanJob(QObject* parent) : QObject(parent), parts_(std::make_unique<ScanParts>()) {
  ScanHooks hooks = ScanPartsHooks(*parts_);
  hooks.processors.fileScan.insert(hooks.processors.fileScan.begin(), &tally_);
  session_ = std::make_unique<ScanSession>(channel_, std::move(hooks));
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &ScanJob::Poll);
}

ScanJob::~ScanJob() {
  if (running_) {
    session_->SetQuitting();
    parts_->task.Set(RunState::StopRequested);
  }
  // The session's destructor waits for workers that were told to stop.
  session_.reset();
}

bool ScanJob::Start(const DiskInfo& device, RecoveryMode mode, const ScanSettings& settings) {
  Status().ClearStatus();
  if (!session_->StartScan(parts_->task, device, mode, &settings)) return false;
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
  session_->PauseScan();
  paused_ = true;
}

void ScanJob::Resume() {
  if (!running_ || !paused_) return;
  session_->ResumeScan();
  paused_ = false;
}

void ScanJob::Stop() {
  if (!running_) return;
  stopped_ = true;
  paused_ = false;
  parts_->task.Set(RunState::StopRequested);
}

void ScanJob::SetQuitting() { session_->SetQuitting(); }

void ScanJob::EnterPhase(ScanPhase phase) {
  if (!running_ && phase != ScanPhase::Finished && phase != ScanPhase::Stopped) return;
  // A scan whose every chunk went by between two polls was still scanning.
  if (phase == ScanPhase::Building && !phasesSeen_.contains(ScanPhase::Scanning))
    RenderDeepScan(session_->LastStatus());
  progress_.phase = phase;
  phasesSeen_.insert(phase);
  if (phase == ScanPhase::Building) {
    progress_.line1 = Q(GetText("HandFoundInfo"));
    progress_.line2.clear();
  }
  emit progressChanged(progress_);
}

void ScanJob::RenderDeepScan(const DeepScanStatus& status) {
  progress_.phase = ScanPhase::Scanning;
  phasesSeen_.insert(ScanPhase::Scanning);
  const uint64_t total = status.totalSectors;
  const uint64_t done = std::min(status.sectorsDone, total);
  progress_.filesFound = status.fileHits;
  progress_.line1 = Q(SoftCfgOn("MustScanEnd") ? GetText("RecoverWait") : GetText("RecoverImmediately"));
  if (paused_) progress_.line1 = Q(GetText("ScanPaused"));
  const auto reads = session_->readCounters();
  std::string rate;
  if (reads->total() > 0)
    rate = FormatText(GetText("ReadSuccessRate"), {uint64_t{reads->total() - reads->failed()} * 100 / reads->total()});
  std::string line = FormatText("%s: %u(MB)/%u(MB)     %s: %u     ",
                                {std::string_view(GetText("ScanRange")), done / kSectorsPerMiB, total / kSectorsPerMiB,
                                 std::string_view(GetText("FindFileNum")), uint64_t{status.fileHits}});
  if (auto time = session_->timing().BuildTimeText(done, total, rate.empty() ? rate : "     " + rate)) line += *time;
  progress_.line2 = Lines(line);
  if (auto percent = ProgressPercent(done, total)) progress_.percent = static_cast<int>(*percent);
}

void ScanJob::Render(const StatusRecord& record) {
  if (const auto* deep = std::get_if<DeepScanStatus>(&record)) {
    if (progress_.phase == ScanPhase::Preparing || progress_.phase == ScanPhase::Scanning) RenderDeepScan(*deep);
  } else if (const auto* parse = std::get_if<FileSystemStatus>(&record)) {
    progress_.line1 = Q(GetText("WaitParseData"));
    progress_.line2 = Q(FormatText("%s: %u   %s: %u       %s: %u   %s: %u",
                                   {std::string_view(GetText("FindFileNum")), uint64_t{parse->files},
                                    std::string_view(GetText("DirFind")), uint64_t{parse->folders},
                                    std::string_view(GetText("FindDelFile")), uint64_t{parse->deletedFiles},
                                    std::string_view(GetText("FindDelDir")), uint64_t{parse->deletedFolders}}));
  } else if (const auto* filing = std::get_if<ViewFilingStatus>(&record)) {
    progress_.line1 = Q(GetText("WaitSortFile"));
    progress_.line2 = Q(FormatText("%s: %u    %s: %u", {std::string_view(GetText("NumberFileSorted")),
                                                          uint64_t{filing->nodesExamined},
                                                          std::string_view(GetText("TotalFiles")),
                                                          uint64_t{filing->nodeCount}}));
  } else if (const auto* step = std::get_if<StepTextStatus>(&record)) {
    progress_.line1 = Q(step->title);
    progress_.line2 = Q(step->line1 + (step->line2.empty() ? "" : "   " + step->line2));
  }
}

void ScanJob::Poll() {
  StatusRecord record;
  if (Status().TakeStatus(record)) Render(record);
  else if (progress_.phase == ScanPhase::Scanning) RenderDeepScan(session_->LastStatus());  // times and rate move on
  // The workers have ended: never waited for, only asked.
  if (session_->WaitFor(std::chrono::milliseconds(0))) {
    poll_.stop();
    running_ = paused_ = false;
    const bool completed = session_->scanCompleted() && !stopped_ && !parts_->task.Is(RunState::StopRequested);
    if (!phasesSeen_.contains(ScanPhase::Scanning)) RenderDeepScan(session_->LastStatus());
    progress_.phase = completed ? ScanPhase::Finished : ScanPhase::Stopped;
    phasesSeen_.insert(progress_.phase);
    progress_.line1 = Q(completed ? GetText("ScanFinished") : GetText("ScanStopped"));
    if (completed) progress_.percent = 100;
    emit progressChanged(progress_);
    emit finished(completed);
    return;
  }
  emit progressChanged(progress_);
}

}  // namespace vorsa::ui
