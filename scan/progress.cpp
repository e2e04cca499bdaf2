/*
 * Turns a scan's counters and a ScanTiming into display text. ScanTiming keeps the start time, the
 * summed paused seconds and the start of a running pause on a clock given to it, so Start must
 * come first: elapsed time is measured from its reading. BuildTimeText derives the rate from
 * sectors done since doneAtStart, so what a resumed scan had already done does not inflate it, and
 * it keeps lastRemaining_ across calls to damp small rises of the estimate. The line builders take
 * their labels from GetText and format numbers with FormatText.
 */
#include "scan/progress.h"

#include <algorithm>
#include <chrono>

#include "foundation/size_text.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

// 2048 sectors of 512 bytes make one MiB.
constexpr uint64_t kSectorsPerMiB = 2048;

// "%s: 1:02:03     ", "%s: 02:03     " or "%s: 03     " by size.
std::string DurationText(const std::string& label, uint64_t seconds) {
  // 3725 seconds give "1:02:05".
  if (seconds >= 3600)
    return FormatText("%s: %u:%02u:%02u     ",
                      {std::string_view(label), seconds / 3600, seconds / 60 % 60, seconds % 60});
  if (seconds >= 60) return FormatText("%s: %02u:%02u     ", {std::string_view(label), seconds / 60, seconds % 60});
  return FormatText("%s: %02u     ", {std::string_view(label), seconds});
}

}  // namespace

uint64_t SteadySeconds() {
  // Only differences of this value mean anything: the steady clock's epoch is unspecified.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void ScanTiming::Start(uint64_t doneAtStart) {
  scanStartTime_ = clock_();
  // The pause state is reset so a pause left over from an earlier scan does not count.
  pausedSeconds_ = 0;
  pauseStartTime_ = 0;
  paused_ = false;
  doneAtStart_ = doneAtStart;
  lastRemaining_ = 0;
}

void ScanTiming::Pause() {
  pauseStartTime_ = clock_();
  paused_ = true;
}

void ScanTiming::Resume() {
  // exchange makes a Resume with no Pause before it, or a second Resume, add nothing.
  if (paused_.exchange(false)) pausedSeconds_ += clock_() - pauseStartTime_;
}

uint64_t ScanTiming::ElapsedSeconds() const {
  const uint64_t now = clock_();
  uint64_t spent = pausedSeconds_;
  if (paused_) spent += now - pauseStartTime_;
  const uint64_t running = now - scanStartTime_;
  // Clamped to 0 should the paused seconds exceed the time since the start.
  return running > spent ? running - spent : 0;
}

std::optional<std::string> ScanTiming::BuildTimeText(uint64_t done, uint64_t total, const std::string& successRate) {
  // The time shown stands still while paused: the running pause is not taken off here.
  const uint64_t now = clock_();
  const uint64_t e = now - scanStartTime_ > pausedSeconds_ ? now - scanStartTime_ - pausedSeconds_ : 0;
  // Nothing is shown during the first second.
  if (e == 0) return std::nullopt;
  std::string text = DurationText(GetText("ElapsedTime"), e);
  const uint64_t start = doneAtStart_;
  // Rate and remaining time appear only after a minute and once sectors beyond doneAtStart were
  // done.
  if (e > 60 && done > start) {
    // 1,228,800 sectors in 120 seconds give 10240 sectors a second.
    const uint64_t rate = (done - start) / e;  // sectors per second
    if (rate > 0) {
      // With 2,048,000 sectors left at 10240 a second, 200 seconds remain.
      uint64_t remaining = done >= total ? 0 : (total - done) / rate;
      // A small rise of the estimate is not shown: it would only flicker.
      if (lastRemaining_ < remaining && remaining < lastRemaining_ * 110 / 100) remaining = lastRemaining_;
      lastRemaining_ = remaining;
      text += DurationText(GetText("RemainTime"), remaining);
    }
    // Integer MiB a second: 1,228,800 sectors / 2048 / 120 gives 5.
    const uint64_t mibPerSecond = (done - start) / kSectorsPerMiB / e;
    text += FormatText("%s: %u(MB)/%s", {std::string_view(GetText("Rate")), mibPerSecond,
                                          std::string_view(GetText("Sec"))});
    // Shown from 52 MiB a second on: 52 × 60 / 1024 is 3, while 51 gives 2.
    if (mibPerSecond * 60 / 1024 > 2)
      text += FormatText("  %u(GB)/%s", {mibPerSecond * 60 / 1024, std::string_view(GetText("Min"))});
  }
  return text + successRate;
}

std::optional<uint32_t> ProgressPercent(uint64_t done, uint64_t total) {
  // At least 2049 sectors keep the divisor below at 1 or more.
  if (total <= kSectorsPerMiB) return std::nullopt;
  const uint64_t d = std::min(done, total);
  // Both are scaled to MiB before multiplying: 1,024,000 done of 4,096,000 gives 500 × 100 / 2000,
  // 25.
  return static_cast<uint32_t>(d / kSectorsPerMiB * 100 / (total / kSectorsPerMiB));
}

std::string ReadSuccessText(uint32_t failed, uint32_t total) {
  if (total == 0) return {};
  // Computed in 64 bits: 3 failed of 150 gives 98.
  return "  " + FormatText(GetText("ReadSuccessRate"), {uint64_t{total - failed} * 100 / total});
}

std::string UnreadSectorsText(uint64_t sectors) {
  if (sectors == 0) return {};
  return "  " + FormatText(GetText("UnreadSectors"), {sectors, std::string_view(SizeText(sectors * kSectorSize))});
}

std::vector<std::string> DeepScanLines(const DeepScanStatus& status, ScanTiming& timing,
                                       const std::string& successRate) {
  // Sectors done are capped at the total so the display never passes it.
  const uint64_t d = std::min(status.sectorsDone, status.totalSectors);
  std::vector<std::string> lines;
  lines.push_back(GetText("WaitScanData"));
  lines.push_back(FormatText("%s: %u(MB)/%u(MB)     %s: %u     ",
                             {std::string_view(GetText("ScanRange")), d / kSectorsPerMiB,
                              status.totalSectors / kSectorsPerMiB, std::string_view(GetText("FindFileNum")),
                              uint64_t{status.fileHits}}));
  // The time line is left out during the first second.
  if (auto time = timing.BuildTimeText(d, status.totalSectors, successRate)) lines.push_back(*time);
  if (status.unreadSectors != 0) lines.push_back(UnreadSectorsText(status.unreadSectors));
  lines.push_back(FormatText("Ebr: %u     Fat dbr: %u     Ntfs dbr: %u     Exfat dbr: %u ",
                             {uint64_t{status.ebrCount}, uint64_t{status.fatBootCount},
                              uint64_t{status.ntfsBootCount}, uint64_t{status.exfatBootCount}}));
  lines.push_back(FormatText("File record: %u     Fat dir: %u     Ntfs dir: %u     Exfat dir: %u ",
                             {uint64_t{status.fileRecordCount}, uint64_t{status.fatDirCount},
                              uint64_t{status.indexRecordCount}, uint64_t{status.exfatDirCount}}));
  return lines;
}

std::vector<std::string> FileSystemLines(const FileSystemStatus& status) {
  return {GetText("WaitParseData"),
          FormatText("%s: %u     %s: %u     %s: %u     %s: %u",
                     {std::string_view(GetText("FindFileNum")), uint64_t{status.files},
                      std::string_view(GetText("DirFind")), uint64_t{status.folders},
                      std::string_view(GetText("FindDelFile")), uint64_t{status.deletedFiles},
                      std::string_view(GetText("FindDelDir")), uint64_t{status.deletedFolders}})};
}

}  // namespace vorsa
