// The command line as a front end of the engine's jobs: its main thread
// sleeps until a job has events (or the display is due), drains them, writes
// the notices to stderr and redraws the progress lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "appkit/notice_texts.h"
#include "foundation/jobs.h"

namespace vorsa::cli {

class CliFrontEnd final : public FrontEnd {
 public:
  void EventsWaiting(QueueId queue) override;
  // Sleeps until a queue has events or `limit` has passed.
  void Sleep(std::chrono::milliseconds limit);

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool waiting_ = false;
};

// Drains `job` until it has ended: notices go to stderr (NoticeText), every event to
// `onEvent`, and `redraw` runs after each drain and five times a second.
// Ctrl-C (`interrupted`) stops the job. Returns how the job ended.
JobFinished WatchJob(const JobHandle& job, CliFrontEnd& frontEnd, const std::atomic<bool>& interrupted,
                     const std::function<void(const Event&)>& onEvent, const std::function<void()>& redraw);

}  // namespace vorsa::cli
