/*
 * Runs the work on a thread of its own from construction on; an exception the work throws becomes
 * the job's failure.
 */
#include "ui/background_job.h"

namespace vorsa::ui {

BackgroundJob::BackgroundJob(JobKind kind, std::function<void(const ScanTask& word)> work)
    : control_(std::make_shared<JobControl>(kind, nullptr)) {
  // Captures this, so the thread must end before the object does; the destructor's join sees to
  // that.
  thread_ = std::thread([this, work = std::move(work)] {
    JobFinished finished;
    {
      JobScope working(*control_);
      try {
        work(control_->word());
      } catch (...) {
        finished = FailedBy(std::current_exception());
      }
    }
    control_->Finish(std::move(finished));
  });
}

BackgroundJob::~BackgroundJob() {
  control_->Cancel();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vorsa::ui
