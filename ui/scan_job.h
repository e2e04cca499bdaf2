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
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "appkit/scan_parts.h"
#include "foundation/jobs.h"
#include "scan/scan_session.h"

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

class ScanJob : public QObject, public FrontEnd {
  Q_OBJECT
 public:
  explicit ScanJob(QObject* parent = nullptr);
  // Cancels a running scan: its workers end at their next check.
  ~ScanJob() override;

  // Starts the scan; false (and a message signal) when it cannot start.
  bool Start(const DiskInfo& device, RecoveryMode mode, const ScanSettings& settings);
  void Pause();
  void Resume();
  void Stop();
  // The program is closing: the scan offers nothing when it ends.
  void SetQuitting();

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

  std::unique_ptr<ScanParts> parts_;
  ChunkTally tally_;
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
