// One piece of work on a thread of its own, run as a job so that the modal
// progress window can follow it: the records the work posts go to the job,
// and the work polls the job's word for the stop the window's Cancel asks.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "foundation/jobs.h"

namespace vorsa::ui {

class BackgroundJob {
 public:
  BackgroundJob(JobKind kind, std::function<void(const ScanTask& word)> work);
  // Asks the work to stop and waits for its thread.
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  JobHandle job() const { return JobHandle(control_); }
  bool ended() const { return control_->Ended(); }

 private:
  std::shared_ptr<JobControl> control_;
  std::thread thread_;
};

}  // namespace vorsa::ui
