// Jobs: the engine's long work (a scan, a save, previews, a clone, the device
// list), each with an id, its run-state word, its own event queue, progress
// record, memory account and questions.
//
// JobControl is what a job's threads and its handles share. The object that
// runs a job (ScanSession, SaveJobRunner, PreviewWorker, DeviceListJob) owns
// its threads; its destructor cancels the job, which wakes every wait (a
// pause, a question, a full ring), and joins them. A JobHandle is what a
// front end keeps: cancel, pause, resume, answer, read the progress, drain
// the events. Handles may outlive the job's owner.
//
// Threads: a worker posts and never waits for a front end. The only waits
// of a job on the outside are a pause and a question, and a cancel ends
// both at once. A thread that works for a job says so with a JobScope: what
// it reports through PostStatus and the tracked memory it takes go to that
// job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/allocator.h"
#include "foundation/event_queue.h"
#include "foundation/job_events.h"
#include "foundation/records.h"

namespace vorsa {

class JobControl final : public EventSink {
 public:
  JobControl(JobKind kind, FrontEnd* frontEnd);
  JobControl(const JobControl&) = delete;
  JobControl& operator=(const JobControl&) = delete;

  JobId id() const { return events_.id(); }
  JobKind kind() const { return kind_; }
  // The run state every worker of the job polls.
  ScanTask& word() { return word_; }
  const ScanTask& word() const { return word_; }
  const std::shared_ptr<MemoryAccount>& memory() const { return memory_; }

  // --- the front end's side ---
  // Asks the job's work to stop at its next check (the word's
  // StopRequested); a pause ends. The job still ends as it ends after a
  // stop, which may ask a question (a scan's save offer).
  void Stop();
  // Stop, and the job asks nothing more: a question waiting is answered
  // "no" at once, and so is every later one. What an owner's destructor
  // does. A job that has ended is left as it is.
  void Cancel();
  void Pause();
  void Resume();
  // Answers question `question`; false when the job is not asking it (any
  // more).
  bool Answer(uint64_t question, bool yes);
  JobProgress Progress() const;
  std::vector<Event> TakeEvents() { return events_.TakeAll(); }
  bool Ended() const;
  // Waits at most `limit` for the job's end; true once it has ended.
  bool WaitEnded(std::chrono::milliseconds limit) const;
  std::optional<JobFinished> Finished() const;

  // --- the job's side ---
  void Post(Event event) override { events_.Post(std::move(event)); }
  // Takes `record` into the progress record (the last of a phase with
  // `final`; both are delivered alike, latest first) and posts the change.
  void Report(const StatusRecord& record);
  void SetPhase(ScanPhase phase);
  void SetReadTally(uint32_t failed, uint32_t total);
  // Posts the question and waits for its answer; false for "no", and at once
  // when the job is cancelled (before or while it waits).
  bool Ask(QuestionKind kind, std::string path = {});
  // Waits while the job is paused; false once a stop is asked for.
  bool WaitWhilePaused() { return word_.WaitWhilePaused(); }
  // Told on the user's thread when the job is paused (true) or resumed.
  void OnPause(std::function<void(bool paused)> hook);
  // The job's end: posts `finished` as its last event, once. A stop asked
  // for makes a Completed outcome Stopped.
  void Finish(JobFinished finished);

 private:
  JobProgress SnapshotLocked() const;
  uint64_t ElapsedLocked() const;

  const JobKind kind_;
  EventQueue events_;
  ScanTask word_;
  const std::shared_ptr<MemoryAccount> memory_ = std::make_shared<MemoryAccount>();
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  mutable std::mutex lock_;  // everything below
  mutable std::condition_variable ended_;
  JobProgress progress_;
  std::chrono::steady_clock::duration pausedFor_{};
  std::optional<std::chrono::steady_clock::time_point> pausedAt_;
  std::function<void(bool)> pauseHook_;
  uint64_t nextQuestion_ = 1;
  uint64_t asking_ = 0;  // the question waiting for its answer; 0 for none
  std::optional<bool> answer_;
  bool cancelled_ = false;
  bool finishing_ = false;
  std::optional<JobFinished> finished_;
};

class JobHandle {
 public:
  JobHandle() = default;
  explicit JobHandle(std::shared_ptr<JobControl> control) : control_(std::move(control)) {}
  explicit operator bool() const { return control_ != nullptr; }

  JobId id() const { return control_->id(); }
  JobKind kind() const { return control_->kind(); }
  RunState state() const { return control_->word().Get(); }
  void Stop() const { control_->Stop(); }
  void Cancel() const { control_->Cancel(); }
  void Pause() const { control_->Pause(); }
  void Resume() const { control_->Resume(); }
  bool Answer(uint64_t question, bool yes) const { return control_->Answer(question, yes); }
  JobProgress Progress() const { return control_->Progress(); }
  // The job's events since the last call, in posting order.
  std::vector<Event> TakeEvents() const { return control_->TakeEvents(); }
  bool Ended() const { return control_->Ended(); }
  bool WaitEnded(std::chrono::milliseconds limit) const { return control_->WaitEnded(limit); }
  std::optional<JobFinished> Finished() const { return control_->Finished(); }

 private:
  std::shared_ptr<JobControl> control_;
};

// The calling thread works for `job` while the scope lives: PostStatus and
// tracked memory go to it.
class JobScope {
 public:
  explicit JobScope(JobControl& job);
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  JobControl* previous_;
  MemoryAccountScope memory_;
};
// The job the calling thread works for; null on other threads.
JobControl* CurrentJob();

// The outcome of a job whose body threw: an allocation the heap could not
// meet fails the job with its size; any other exception with its text.
JobFinished FailedBy(std::exception_ptr error);

}  // namespace vorsa
