/*
 * Implements the state one job's threads and its handles share: a run-state word that workers
 * poll, and a mutex-guarded record of progress, pause timing, the pending question and the final
 * outcome. Front-end calls (Stop, Cancel, Pause, Resume, Answer) change the word or the guarded
 * fields and wake whatever waits on the word. The job's side reports progress, asks questions and
 * finally calls Finish, which posts its last events before it stores the outcome and signals
 * ended_. Events and pause hooks are handled outside the lock. A thread-local pointer, set by
 * JobScope, tells code which job its thread works for.
 */
#include "foundation/jobs.h"

#include <exception>
#include <utility>

namespace vorsa {
namespace {

using Clock = std::chrono::steady_clock;

// The job of the innermost live JobScope on this thread; each scope puts back the one before it,
// so scopes nest.
thread_local JobControl* threadJob = nullptr;

// Visitor over a StatusRecord that copies each alternative into its own field, so the latest
// record of every kind is kept side by side; monostate changes nothing.
struct ReportInto {
  JobProgress& progress;
  void operator()(std::monostate) const {}
  void operator()(const DeepScanStatus& r) const { progress.deepScan = r; }
  void operator()(const SavingStatus& r) const { progress.saving = r; }
  void operator()(const EnumerationStatus& r) const { progress.enumeration = r; }
  void operator()(const StepTextStatus& r) const { progress.step = r; }
  void operator()(const ViewFilingStatus& r) const { progress.viewFiling = r; }
  void operator()(const FileSystemStatus& r) const { progress.fileSystem = r; }
  void operator()(const CloneStatus& r) const { progress.clone = r; }
  void operator()(const VideoRebuildStatus& r) const { progress.videoRebuild = r; }
  void operator()(const MtsScanStatus& r) const { progress.mtsScan = r; }
};

}  // namespace

JobControl::JobControl(JobKind kind, FrontEnd* frontEnd) : kind_(kind), events_(frontEnd) {
  progress_.kind = kind;
}

void JobControl::Stop() {
  {
    std::lock_guard hold(lock_);
    // A scan's word says Finished once its reader is done, while the job
    // still builds results: only the job's end makes a stop too late.
    if (finishing_) return;
  }
  word_.Set(RunState::StopRequested);
}

void JobControl::Cancel() {
  {
    std::lock_guard hold(lock_);
    // Set before the stop, so an Ask that starts now returns false at once, and the Wake below
    // lets an Ask already waiting see it.
    cancelled_ = true;
  }
  Stop();
  word_.Wake();  // a question waits on the word
}

void JobControl::Pause() {
  RunState running = RunState::Running;
  // Only Running becomes Paused: a job already paused, stopping or ended is left alone and the
  // hook is not called.
  if (!word_.CompareExchange(running, RunState::Paused)) return;
  std::function<void(bool)> hook;
  {
    std::lock_guard hold(lock_);
    pausedAt_ = Clock::now();
    hook = pauseHook_;
  }
  // Called outside the lock, because the hook may call back into this object and std::mutex is not
  // recursive.
  if (hook) hook(true);
}

void JobControl::Resume() {
  RunState paused = RunState::Paused;
  if (!word_.CompareExchange(paused, RunState::Running)) return;
  std::function<void(bool)> hook;
  {
    std::lock_guard hold(lock_);
    // Adds the pause to the total: paused at 10 s and resumed at 25 s adds 15 s, which elapsed
    // time then leaves out.
    if (pausedAt_) pausedFor_ += Clock::now() - *pausedAt_;
    pausedAt_.reset();
    hook = pauseHook_;
  }
  if (hook) hook(false);
}

void JobControl::OnPause(std::function<void(bool)> hook) {
  std::lock_guard hold(lock_);
  pauseHook_ = std::move(hook);
}

bool JobControl::Answer(uint64_t question, bool yes) {
  {
    std::lock_guard hold(lock_);
    // Refuses id 0 (no question), a stale id and a second answer to the same question, so the
    // first answer wins.
    if (question == 0 || question != asking_ || answer_) return false;
    answer_ = yes;
  }
  word_.Wake();
  return true;
}

bool JobControl::Ask(QuestionKind kind, std::string path) {
  uint64_t id = 0;
  {
    std::lock_guard hold(lock_);
    if (cancelled_) return false;
    // Ids start at 1, so asking_ 0 can mean no question.
    id = nextQuestion_++;
    asking_ = id;
    answer_.reset();
  }
  Post(QuestionAsked{id, kind, std::move(path)});
  // The predicate takes lock_ itself, so the wait runs with the lock released.
  word_.WaitUntil([&] {
    std::lock_guard hold(lock_);
    return answer_.has_value() || cancelled_;
  });
  std::lock_guard hold(lock_);
  // A cancel turns even a "yes" already given into "no".
  const bool yes = answer_.value_or(false) && !cancelled_;
  // Cleared so a late Answer with this id returns false.
  asking_ = 0;
  answer_.reset();
  return yes;
}

uint64_t JobControl::ElapsedLocked() const {
  Clock::duration elapsed = Clock::now() - started_ - pausedFor_;
  // Leaves out a pause still running: started 100 s ago, paused 20 s before and paused for the
  // last 5 s gives 75.
  if (pausedAt_) elapsed -= Clock::now() - *pausedAt_;
  // Clamped at 0 before it becomes unsigned.
  return static_cast<uint64_t>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
}

JobProgress JobControl::SnapshotLocked() const {
  JobProgress progress = progress_;
  progress.elapsedSeconds = ElapsedLocked();
  progress.paused = word_.Is(RunState::Paused);
  progress.memoryBytes = memory_->bytes();
  progress.memoryPeak = memory_->peak();
  return progress;
}

JobProgress JobControl::Progress() const {
  std::lock_guard hold(lock_);
  return SnapshotLocked();
}

void JobControl::Report(const StatusRecord& record) {
  JobProgress progress;
  {
    std::lock_guard hold(lock_);
    std::visit(ReportInto{progress_}, record);
    // Records which kind arrived last, beside the per-kind fields.
    progress_.latest = KindOf(record);
    progress = SnapshotLocked();
  }
  Post(ProgressChanged{std::move(progress)});
}

void JobControl::SetPhase(ScanPhase phase) {
  JobProgress progress;
  {
    std::lock_guard hold(lock_);
    // Setting the current phase again posts nothing.
    if (progress_.phase == phase) return;
    progress_.phase = phase;
    progress = SnapshotLocked();
  }
  Post(ScanPhaseChanged{phase});
  Post(ProgressChanged{std::move(progress)});
}

// Posts nothing; the tally shows in the next snapshot.
void JobControl::SetReadTally(uint32_t failed, uint32_t total) {
  std::lock_guard hold(lock_);
  progress_.readsFailed = failed;
  progress_.readsTotal = total;
}

void JobControl::Finish(JobFinished finished) {
  if (finished.outcome == JobOutcome::Completed && word_.Is(RunState::StopRequested))
    finished.outcome = JobOutcome::Stopped;
  JobProgress progress;
  {
    std::lock_guard hold(lock_);
    // Only the first Finish goes on; later calls drop their outcome. From here on, Stop does
    // nothing.
    if (finishing_) return;
    finishing_ = true;
    progress = SnapshotLocked();
  }
  word_.FinishUnlessStopped();
  Post(ProgressChanged{std::move(progress)});
  Post(finished);
  // Once Ended() says so, the queue holds the JobFinished.
  std::lock_guard hold(lock_);
  finished_ = std::move(finished);
  ended_.notify_all();
}

bool JobControl::Ended() const {
  std::lock_guard hold(lock_);
  return finished_.has_value();
}

bool JobControl::WaitEnded(std::chrono::milliseconds limit) const {
  std::unique_lock hold(lock_);
  return ended_.wait_for(hold, limit, [&] { return finished_.has_value(); });
}

std::optional<JobFinished> JobControl::Finished() const {
  std::lock_guard hold(lock_);
  return finished_;
}

// std::exchange keeps the thread's previous job and installs this one; the memory scope sends
// tracked allocations to the job's account.
JobScope::JobScope(JobControl& job) : previous_(std::exchange(threadJob, &job)), memory_(job.memory()) {}

JobScope::~JobScope() { threadJob = previous_; }

JobControl* CurrentJob() { return threadJob; }

// Rethrows to sort the error by type; AllocationFailure is caught first so its size and tag are
// kept, and failure stays at its default for an error that is not about memory.
JobFinished FailedBy(std::exception_ptr error) {
  JobFinished finished;
  finished.outcome = JobOutcome::Failed;
  try {
    std::rethrow_exception(error);
  } catch (const AllocationFailure& failure) {
    finished.failure = JobFailure::OutOfMemory;
    finished.bytes = failure.size();
    finished.detail = "tag " + std::to_string(failure.tag());
  } catch (const std::bad_alloc&) {
    finished.failure = JobFailure::OutOfMemory;
  } catch (const std::exception& other) {
    finished.detail = other.what();
  } catch (...) {
    finished.detail = "unknown error";
  }
  return finished;
}

}  // namespace vorsa
