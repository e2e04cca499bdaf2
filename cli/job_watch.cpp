#include "cli/job_watch.h"

#include <cstdio>

#include "foundation/texts.h"
#include "recovery/save.h"
#include "scan/reader_loop.h"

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
  waiting_ = false;
}

std::optional<std::string> NoticeText(const Event& event) {
  if (const auto* errors = std::get_if<ReadErrorsFound>(&event))
    return ReadErrorReport(errors->failed, errors->total, errors->onRemovableBus);
  if (const auto* ended = std::get_if<SourceEnded>(&event)) return SourceEndedReport(ended->endedAt, ended->endSector);
  if (const auto* open = std::get_if<DeviceOpenFailed>(&event))
    return FormatText(GetText("OpenDevFailed"), {std::string_view(open->path), std::string_view(open->error)});
  if (std::holds_alternative<FreeSpaceUnknown>(event)) return GetText("FreeSpaceUnknown");
  if (std::holds_alternative<ScanSaveFailed>(event)) return GetText("SaveScanDataFailed");
  if (const auto* target = std::get_if<SaveTargetFailed>(&event)) return TargetFailureText(target->path, target->error);
  return std::nullopt;
}

JobFinished WatchJob(const JobHandle& job, CliFrontEnd& frontEnd, const std::atomic<bool>& interrupted,
                     const std::function<void(const Event&)>& onEvent, const std::function<void()>& redraw) {
  for (;;) {
    if (interrupted) job.Stop();
    // Ended() is true only once the job's last event is in its queue.
    const bool ended = job.Ended();
    for (const Event& event : job.TakeEvents()) {
      if (auto text = NoticeText(event); text && !text->empty()) std::fprintf(stderr, "%s\n", text->c_str());
      if (onEvent) onEvent(event);
    }
    if (redraw) redraw();
    if (ended) return *job.Finished();
    frontEnd.Sleep(kRedrawEvery);
  }
}

}  // namespace vorsa::cli
