#include "cli/scan_run.h"

#include <chrono>
#include <future>
#include <thread>
#include <variant>

#include "cli/terminal.h"
#include "scan/progress.h"

namespace vorsa::cli {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

void WaitShowingProgress(ScanSession& session, ScanTask& task, const std::atomic<bool>& interrupted) {
  ProgressLine progress;
  auto showStatus = [&] {
    StatusRecord record;
    if (!Status().TakeStatus(record)) return;
    if (auto* deep = std::get_if<DeepScanStatus>(&record))
      progress.Show(Lines(
          DeepScanLines(*deep, session.timing(), ReadSuccessText(session.readCounters()->failed(), session.readCounters()->total()))));
    else if (auto* parse = std::get_if<FileSystemStatus>(&record))
      progress.Show(Lines(FileSystemLines(*parse)));
  };
  // The display changes five times a second; the end wakes the loop at once.
  do {
    if (interrupted) task.Set(RunState::StopRequested);
    showStatus();
  } while (!session.WaitFor(std::chrono::milliseconds(200)));
  session.Wait();
  showStatus();  // the scan's last record
  progress.Done();
}

void WaitShowingFileSystemProgress(const std::function<void()>& parse, ScanTask& task,
                                   const std::atomic<bool>& interrupted) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread worker([&] {
    parse();
    done.set_value();
  });
  ProgressLine progress;
  auto showStatus = [&] {
    StatusRecord record;
    if (!Status().TakeStatus(record)) return;
    if (auto* parsed = std::get_if<FileSystemStatus>(&record)) progress.Show(Lines(FileSystemLines(*parsed)));
  };
  do {
    if (interrupted) task.Set(RunState::StopRequested);
    showStatus();
  } while (ended.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready);
  worker.join();
  progress.Done();
}

}  // namespace vorsa::cli
