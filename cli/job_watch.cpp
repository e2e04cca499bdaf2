/*
 * Follows a job to its end. WatchJob drains the job's events, prints their notices and calls the
 * callbacks, then redraws. Between passes it sleeps until events arrive or 200 ms pass.
 * EventsWaiting and Sleep share waiting_ under lock_, so a signal sent before Sleep is not lost.
 */
#include "cli/job_watch.h"

#include <cstdio>

#include "appkit/notice_texts.h"
#include "cli/terminal.h"

namespace vorsa::cli {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{200};

}  // namespace

void CliFrontEnd::EventsWaiting(QueueId) {
  {
    std::lock_guard hold(lock_);
    waiting_ = true;
  }
  wake_.notify_one();
}

void CliFrontEnd::Sleep(std::chrono::milliseconds limit) {
  std::unique_lock hold(lock_);
  wake_.wait_for(hold, limit, [&] { return waiting_; });
  // The flag is cleared after each wait, so the next Sleep waits afresh.
  waiting_ = false;
}

JobFinished WatchJob(const JobHandle& job, CliFrontEnd& frontEnd, const std::atomic<bool>& interrupted,
                     const std::function<void(const Event&)>& onEvent, const std::function<void()>& redraw) {
  for (;;) {
    if (interrupted) job.Stop();
    // Ended() is true only once the job's last event is in its queue.
    const bool ended = job.Ended();
    for (const Event& event : job.TakeEvents()) {
      if (auto text = NoticeText(event); text && !text->empty()) TellLines(*text);
      if (onEvent) onEvent(event);
    }
    if (redraw) redraw();
    if (ended) return *job.Finished();
    frontEnd.Sleep(kRedrawEvery);
  }
}

}  // namespace vorsa::cli
