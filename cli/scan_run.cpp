#include "cli/scan_run.h"

#include <chrono>
#include <variant>

#include "cli/terminal.h"
#include "device/device_list.h"
#include "device/source_info.h"
#include "scan/progress.h"

namespace vorsa::cli {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

std::optional<DiskInfo> DeviceToScan(const std::string& source, std::string* error) {
  auto described = DescribeSource(source, error);
  if (!described || described->deviceKind != DeviceKind::Disk) return described;
  ScanTask word;
  GetAllPartInfoThread(word, {});
  const DeviceState& listed = Devices();
  for (const DiskInfo& volume : listed.volumeList)
    if (SameDevice(source, volume.volumePath)) return volume;
  for (const DiskInfo& disk : listed.diskList)
    if (SameDevice(source, disk.openPath)) return disk;
  return described;
}

void WaitShowingProgress(ScanSession& session, ScanTask& task, const std::atomic<bool>& interrupted) {
  ProgressLine progress;
  auto showStatus = [&] {
    StatusRecord record;
    if (!Status().TakeStatus(record)) return;
    if (auto* deep = std::get_if<DeepScanStatus>(&record))
      progress.Show(Lines(
          DeepScanLines(*deep, session.timing(), ReadSuccessText(ReadStats().scanFailed, ReadStats().scanTotal))));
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

}  // namespace vorsa::cli
