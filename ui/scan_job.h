// One scan as the windows see it: a job on its own threads whose events are
// drained on the interface thread, never waited for. Pause, resume and stop
// go through the job's handle; progress, messages and the end arrive as
// signals.
//
// This is the windows' front end of the scan session; the windows depend
// only on this class.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "appkit/scan_parts.h"
#include "foundation/jobs.h"
#include "persist/saved_scan_file.h"
#include "scan/scan_session.h"
#include "ui/background_job.h"

namespace vorsa::ui {

enum class ScanPhase { Preparing, Scanning, Building, Finished, Stopped };

// What the progress bar shows.
struct ScanProgress {
  ScanPhase phase = ScanPhase::Preparing;
  QString line1;
  QString line2;
  int percent = -1;  // none while unknown or for 2048 sectors and less
  uint32_t filesFound = 0;
};

// Which chunks of the device a scan has worked through, for the
// diagnostics view: it rides along as the first processor of the scan.
class ChunkTally final : public ChunkProcessor {
 public:
  void BeginScan(const ScanContext& scan, DeepScanStatus& status) override;
  void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override;
  // One byte a chunk: 2 done, 0 not yet.
  std::vector<uint8_t> Snapshot() const;

 private:
  mutable std::mutex lock_;
  std::vector<uint8_t> states_;
};

// Keeps a save's snapshot from seeing the scan's hits change: the gate is
// open only between two chunks, from the handler's start to the end of its
// chunk loop. The handler shuts it before its first processor takes a
// chunk and opens it after the last one is done with it; the loop marks
// that chunk processed only a moment later, so the gate remembers it. What
// comes after the loop (the processors' ends, the results being built)
// keeps the gate shut until the scan has ended.
class ChunkGate {
 public:
  ChunkProcessor& enter() { return enter_; }
  ChunkProcessor& leave() { return leave_; }
  // Runs `take` with the handler kept out, once the gate is open or `ended`
  // says the scan has ended, giving it the chunk handled last, if any.
  void BetweenChunks(const std::function<bool()>& ended, const std::function<void(std::optional<uint64_t>)>& take);

 private:
  class Enter final : public ChunkProcessor {
   public:
    explicit Enter(ChunkGate& gate) : gate_(gate) {}
    void BeginScan(const ScanContext& scan, DeepScanStatus& status) override;
    void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override;

   private:
    ChunkGate& gate_;
  };
  class Leave final : public ChunkProcessor {
   public:
    explicit Leave(ChunkGate& gate) : gate_(gate) {}
    void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override;
    void EndScan(bool stopped, DeepScanStatus& status) override;

   private:
    ChunkGate& gate_;
  };
  void Open(std::optional<uint64_t> handled);
  void Shut();

  std::mutex lock_;
  std::condition_variable opened_;
  bool shut_ = true;  // until the handler begins
  std::optional<uint64_t> lastHandled_;  // first sector of the chunk
  Enter enter_{*this};
  Leave leave_{*this};
};

class ScanJob : public QObject, public FrontEnd {
  Q_OBJECT
 public:
  // `clock` times the scan (its active time decides whether its end offers
  // a save).
  explicit ScanJob(QObject* parent = nullptr, ScanClock clock = SteadySeconds);
  // Cancels a running scan: its workers end at their next check.
  ~ScanJob() override;

  // Starts the scan; false (and a message signal) when it cannot start.
  // A scan of a device whose `saveFilePath` is set goes on from `resumed`,
  // the save loaded from that file.
  bool Start(const DiskInfo& device, RecoveryMode mode, const ScanSettings& settings,
             std::shared_ptr<SavedScan> resumed = nullptr);
  void Pause();
  void Resume();
  void Stop();
  // The program is closing: the scan offers nothing when it ends.
  void SetQuitting();
  // Saves what the scan has done into `folder` on a worker, pausing a
  // running scan meanwhile; `saved` tells how it went. False when there is
  // no scan to save or a save is under way.
  bool SaveProgress(const std::filesystem::path& folder);
  bool saving() const { return saving_; }
  // The answer to `saveOffered`: yes saves the scan as the progress bar's
  // Save does, before its results are built.
  void AnswerSaveOffer(uint64_t question, bool yes) { job_.Answer(question, yes); }
  // The save under way (or the last one), for the progress window.
  JobHandle saveJob() const { return saver_ ? saver_->job() : JobHandle(); }

  bool running() const { return running_; }
  bool paused() const { return paused_; }
  ScanPhase phase() const { return progress_.phase; }
  const ScanProgress& progress() const { return progress_; }
  const std::set<ScanPhase>& phasesSeen() const { return phasesSeen_; }
  const DiskInfo& device() const { return session_->device(); }
  // What the scan found: it grows while the scan runs; its calls are safe
  // from the interface thread at any time.
  ResultSet& results() { return parts_->results; }
  std::vector<uint8_t> ChunkStates() const { return tally_.Snapshot(); }

 signals:
  void progressChanged(const ScanProgress& progress);
  void message(const QString& text);
  // The scan's workers have ended: `completed` when it ran to its end and
  // its results are built.
  void finished(bool completed);
  // The scan has ended after working long enough through enough of the
  // device: should it be saved? Its handler waits for AnswerSaveOffer (or
  // this object's end), so whoever asks must not wait for the scan.
  void saveOffered(uint64_t question);
  // A save has ended: where it went, or why it did not.
  void saved(bool ok, const QString& pathOrReason);

 private:
  // FrontEnd: a worker says events wait; they are drained on this thread.
  void EventsWaiting(QueueId queue) override;
  void Drain();
  void Handle(const Event& event);
  void Poll();
  void Render(const JobProgress& progress);
  void RenderDeepScan(const JobProgress& progress);
  void EnterPhase(ScanPhase phase);
  void End(const JobFinished& end);
  void Saved(bool ok, const QString& pathOrReason, bool resume);

  std::unique_ptr<ScanParts> parts_;
  ChunkTally tally_;
  ChunkGate gate_;
  std::mutex resumeLock_;
  std::shared_ptr<SavedScan> resumed_;  // until the scan puts it in place
  std::unique_ptr<BackgroundJob> saver_;
  bool saving_ = false;
  std::unique_ptr<ScanSession> session_;
  JobHandle job_;
  JobProgress last_;  // the job's figures as last delivered
  std::atomic<bool> drainQueued_{false};
  QTimer poll_;
  ScanProgress progress_;
  std::set<ScanPhase> phasesSeen_;
  bool running_ = false;
  bool paused_ = false;
  bool stopped_ = false;
};

}  // namespace vorsa::ui
