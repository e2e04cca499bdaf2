// Running a command's scan as a job, with its progress on the terminal.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appkit/scan_parts.h"
#include "cli/arguments.h"
#include "cli/job_watch.h"
#include "persist/saved_scans.h"
#include "scan/scan_session.h"

namespace vorsa::cli {

// The scan's lines: its counters, times and rates, or the file system being
// parsed.
std::string ScanProgressText(const JobProgress& progress, ScanTiming& timing);

// "1.20(GB) of 2.40(GB)  98.3 MB/s  0:12 left": a job that has done
// `doneBytes` of `totalBytes` in `seconds`.
std::string RateText(uint64_t doneBytes, uint64_t totalBytes, double seconds);
// The scan's figures on one line, for a log: "scan  45%  1.20(GB) of
// 2.40(GB)  98.3 MB/s  0:12 left  12 found", with `found` files.
std::string ScanLogLine(const DeepScanStatus& status, uint64_t found, double seconds);
// The files the scan has listed in `results` (every catalogue's).
uint64_t FoundFileCount(const ResultSet& results);

// Starts the scan of `device` in `mode` with the front end's settings and
// waits for it to end, its notices on stderr; `show` redraws the progress
// (by default the scan's lines while stderr is a terminal). Ctrl-C
// (`interrupted`) stops the scan. Nothing, with the reason on stderr, when
// the scan could not start; else how its job ended.
std::optional<JobFinished> RunCommandScan(ScanSession& session, CliFrontEnd& frontEnd, const DiskInfo& device,
                                          RecoveryMode mode, const std::atomic<bool>& interrupted,
                                          const std::function<void(const JobProgress&)>& show = {});

// The options of a command's scan about saved scans: "--resume FILE" goes
// on from a save; `scan` also takes "--save FILE" (the scan saves itself
// whenever it ends) and "--stop-at PERCENT" (it stops, as Ctrl-C stops it,
// once that share is done).
inline constexpr OptionRule kResumeOption = {"--resume", true};
inline constexpr OptionRule kSaveOption = {"--save", true};
inline constexpr OptionRule kStopAtOption = {"--stop-at", true};

struct SavedScanOptions {
  std::optional<std::string> resume;
  std::optional<std::string> save;
  std::optional<uint32_t> stopAt;  // percent, 1 to 99
  bool modeGiven = false;          // without --mode a resumed scan keeps its save's mode
};
// Fails, with the message printed and `*status` set to 2, on an option
// without its file or a share that is no percentage.
std::optional<SavedScanOptions> ParseSavedScanOptions(const CommandLine& parsed, const std::string& command,
                                                      int* status);

// Stops a scan once a share of its sectors is done.
class StopAtShare final : public ChunkProcessor {
 public:
  explicit StopAtShare(uint32_t percent) : percent_(percent) {}
  void BeginScan(const ScanContext& scan, DeepScanStatus& status) override;
  void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override;
  bool stopped() const { return stopped_; }

 private:
  uint32_t percent_;
  ScanTask* task_ = nullptr;
  std::atomic<bool> stopped_{false};
};

// A command's scan as the options make it: resumed from a save, saved when
// it ends, stopped at a share.
class SavedScanRun {
 public:
  // Before the scan starts: reads the save to resume (its mode becomes
  // `mode` unless --mode was given) and hooks the scan. False, with the
  // reason told and `*status` set, when the save is refused (damaged, of
  // another device) or the save would be written onto the scanned device.
  bool Prepare(const SavedScanOptions& options, DiskInfo& device, RecoveryMode& mode, ScanHooks& hooks,
               int* status);
  // Once the scan has ended: tells where it was saved. False, with the
  // reason told, when the save failed.
  bool Report() const;
  // The scan stopped where --stop-at asked it to.
  bool StoppedAtShare() const { return stopAt_ && stopAt_->stopped(); }

 private:
  std::shared_ptr<SaveOutcome> saved_;
  std::unique_ptr<StopAtShare> stopAt_;
};

// Runs `parse` (the parsing of the file systems of `device`, polling the
// state's run word) as a job of its own on a thread of its own and waits for
// it as RunCommandScan does, showing the parsers' progress.
JobFinished RunFileSystemParse(const DiskInfo& device, const std::function<void(ScanState&)>& parse,
                               CliFrontEnd& frontEnd, const std::atomic<bool>& interrupted);

}  // namespace vorsa::cli
