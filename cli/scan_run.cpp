#include "cli/scan_run.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <variant>

#include "cli/terminal.h"
#include "foundation/texts.h"
#include "scan/progress.h"

namespace vorsa::cli {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

std::string ScanProgressText(const JobProgress& progress, ScanTiming& timing) {
  switch (progress.latest) {
    case StatusKind::FileSystem:
      return Lines(FileSystemLines(progress.fileSystem));
    case StatusKind::StepText:
      return progress.step.line1.empty() ? progress.step.title : progress.step.title + "\n" + progress.step.line1;
    case StatusKind::MovReassembly:
      return FormatText(GetText("CliVideoRebuildProgress"),
                        {uint64_t{progress.videoRebuild.rebuilt}, uint64_t{progress.videoRebuild.total}});
    case StatusKind::MtsReassembly:
      return FormatText(GetText("CliMtsScanProgress"), {uint64_t{progress.mtsScan.runsFound},
                                                        progress.mtsScan.sectorsDone, progress.mtsScan.totalSectors});
    case StatusKind::DeepScan:
      return Lines(DeepScanLines(progress.deepScan, timing, ReadSuccessText(progress.readsFailed, progress.readsTotal)));
    default:
      return {};
  }
}

std::optional<JobFinished> RunCommandScan(ScanSession& session, CliFrontEnd& frontEnd, const DiskInfo& device,
                                          RecoveryMode mode, const std::atomic<bool>& interrupted,
                                          const std::function<void(const JobProgress&)>& show) {
  const ScanSettings settings = FrontEndScanSettings(device, mode);
  const ScanStart start = session.StartScan(device, mode, &settings);
  if (!start) {
    const char* key = start.refusal == ScanRefusal::Busy ? "WaitHandLastData" : "DevSizeErr";
    std::fprintf(stderr, "%s\n", GetText(key).c_str());
    return std::nullopt;
  }
  ProgressLine line;
  std::optional<JobProgress> progress;
  auto redraw = [&] {
    if (!progress) return;
    if (show) show(*progress);
    else if (std::string text = ScanProgressText(*progress, session.timing()); !text.empty())
      line.Show(text);
  };
  const JobFinished finished = WatchJob(
      start.job, frontEnd, interrupted,
      [&](const Event& event) {
        if (const auto* changed = std::get_if<ProgressChanged>(&event)) progress = changed->progress;
      },
      redraw);
  session.Wait();
  line.Done();
  return finished;
}

JobFinished RunFileSystemParse(const DiskInfo& device, const std::function<void(ScanState&)>& parse,
                               CliFrontEnd& frontEnd, const std::atomic<bool>& interrupted) {
  auto job = std::make_shared<JobControl>(JobKind::Scan, &frontEnd);
  job->word().Set(RunState::Running);
  ScanState state(job, device, ScanSettings{});
  std::thread worker([&] {
    JobFinished finished;
    {
      JobScope working(*job);
      job->SetPhase(ScanPhase::ReadingPartitions);
      try {
        parse(state);
      } catch (const std::bad_alloc&) {
        finished.outcome = JobOutcome::Failed;
        finished.failure = JobFailure::OutOfMemory;
      }
    }
    job->word().FinishIfRunning();
    job->Finish(std::move(finished));
  });
  ProgressLine line;
  const JobFinished finished = WatchJob(
      JobHandle(job), frontEnd, interrupted,
      [&](const Event& event) {
        const auto* changed = std::get_if<ProgressChanged>(&event);
        if (changed && changed->progress.latest == StatusKind::FileSystem)
          line.Show(Lines(FileSystemLines(changed->progress.fileSystem)));
      },
      [] {});
  worker.join();
  line.Done();
  return finished;
}

}  // namespace vorsa::cli
