// One scan of one device, run as a job: the reader thread that prepares the
// scan and reads chunks into the ring, the handler thread that works through
// them, pause, stop, the offer to save an unfinished scan, and the building
// of results once a scan has run to its end.
//
// What the scan has to tell goes into its job's events (jobs.h): its phases,
// its figures, the partitions it meets, read errors, a source that ended, a
// device that cannot be opened, the question whether to save a stopped scan,
// and its end. Its workers never wait for a front end: the only wait is that
// question, and only when the save offer is Ask; a cancel ends it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/jobs.h"
#include "foundation/records.h"
#include "foundation/status_slot.h"
#include "scan/chunk_processor.h"
#include "scan/chunk_ring.h"
#include "scan/hit_store.h"
#include "scan/progress.h"
#include "scan/reader_loop.h"
#include "scan/scan_settings.h"
#include "scan/scan_state.h"
#include "scan/scheduler.h"

namespace vorsa {

// The clone edition's work on the chunks the reader delivers. The imaging
// layer above the scan engine implements it; the session runs it as the
// first processor of the clone handler (CloneProcessor).
class CloneWriter {
 public:
  virtual ~CloneWriter() = default;
  // On the handler thread before the first chunk; `job` is the clone's own
  // (its word, its events).
  virtual void Begin(JobControl& job) = 0;
  // Each chunk in the order read; false when the image can take no more,
  // which stops the scan.
  virtual bool WriteChunk(const ChunkData& chunk) = 0;
  // After the reader has ended and the ring is released: the passes over
  // what the chunks could not read, the last flush, the closing report. The
  // job's word says how the reading ended; it is Finished or StopRequested
  // when this returns.
  virtual void End(JobControl& job) = 0;
};

// The clone writer as a processor of the chunk loop.
class CloneProcessor final : public ChunkProcessor {
 public:
  explicit CloneProcessor(CloneWriter& clone) : clone_(clone) {}
  void BeginScan(const ScanContext& scan, DeepScanStatus& status) override;
  void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override;
  void EndScan(bool stopped, DeepScanStatus& status) override;

 private:
  CloneWriter& clone_;
  JobControl* job_ = nullptr;
};

// The handler a scan runs: each is the chain of its own processors.
enum class HandlerKind { FileScan, MovFragments, MtsFragments, DiskClone };

struct HandlerSwitches {
  bool movFragRecovery = false;   // configuration "MovFragRecovery"
  bool mtsFragRecovery = false;   // configuration "MtsFragRecovery"
  bool diskCloneEdition = false;  // base configuration "Version" is "DiskClone"
};
HandlerKind ChooseHandler(const HandlerSwitches& switches);

// The processors each handler is made of, run in this order on every chunk.
// A handler given none reads the device and does nothing with what it reads.
struct HandlerProcessors {
  std::vector<ChunkProcessor*> fileScan;
  std::vector<ChunkProcessor*> movFragments;
  std::vector<ChunkProcessor*> mtsFragments;
  std::vector<ChunkProcessor*> diskClone;

  const std::vector<ChunkProcessor*>& For(HandlerKind kind) const;
};

// What a scan stopped after a long while does about saving what it found,
// chosen before it starts: nobody is asked in the middle of a job unless
// the front end wants to be.
enum class SaveOffer : uint8_t {
  Never,   // the command line: nobody is there to answer
  Ask,     // a QuestionAsked (SaveScan); the job waits for the answer or a cancel
  Always,  // save without asking
};

// Where the parts that are not the chunk loop plug in. Every hook may be
// left empty; each runs on the scan's threads.
struct ScanHooks {
  HandlerProcessors processors;  // per-chunk work
  ScanSources sources;           // resuming, and the free-space lists of modes 2 and 5
  HandlerSwitches handlers;
  // Where catalogues found while the scan runs are filed; given to the
  // processors, may be null.
  ResultSet* results = nullptr;
  // Partitions the operating system knows, parsed before reading starts.
  std::function<void(ScanState& scan)> addRealPartitions;
  // Writes a saved scan of an unfinished scan; false when that failed.
  std::function<bool(ScanState& scan)> saveScan;
  SaveOffer saveOffer = SaveOffer::Never;
  // True when saved scans would be written onto the device being scanned.
  std::function<bool(const DiskInfo& device)> saveFolderOnDevice;
  // Builds partitions and files from what a complete scan found.
  std::function<void(ScanState& scan)> handFoundInfo;
  // The clone edition's writer (handlers.diskCloneEdition), run before the
  // clone handler's other processors.
  CloneWriter* clone = nullptr;
  // How the reader reads; a clone of a failing disk may shorten the deadline.
  ReaderOptions reader;
};

// Why a scan did not start.
enum class ScanRefusal : uint8_t {
  None,
  Busy,    // this session's last scan still runs ("WaitHandLastData")
  NoSize,  // the device holds nothing to scan ("DevSizeErr")
};

struct ScanStart {
  JobHandle job;  // the scan's job when it started
  ScanRefusal refusal = ScanRefusal::None;
  explicit operator bool() const { return static_cast<bool>(job); }
};

class ScanSession {
 public:
  // The scans' events wake `frontEnd` (may be null: the caller drains the
  // handle when it likes).
  explicit ScanSession(ScanHooks hooks, FrontEnd* frontEnd = nullptr, ScanClock clock = SteadySeconds);
  // Cancels a running scan, which ends every wait of its workers, and joins them.
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // Starts a scan of `device` in the mode chosen as a new job. Refused while
  // this session's last scan still runs or when the device holds nothing to
  // scan. `edited` are settings the user confirmed. Scans of other sessions
  // (other devices) may run meanwhile.
  ScanStart StartScan(const DiskInfo& device, RecoveryMode chosen, const ScanSettings* edited = nullptr);
  // Waits until both workers of the current scan have ended.
  void Wait();
  // Waits at most `limit` for the scan to end; true once it has.
  bool WaitFor(std::chrono::milliseconds limit);

  // The current (or last) scan's job.
  JobHandle job() const { return JobHandle(state_ ? state_->job : nullptr); }
  // The program is closing: a scan that ends now offers no save.
  void SetQuitting() { quitting_ = true; }

  ScanTiming& timing() { return timing_; }
  // The current (or last) scan; its hits are not to be read while it runs.
  const std::shared_ptr<ScanState>& state() const { return state_; }
  const DiskInfo& device() const { return state_->device; }
  const ScanSettings& settings() const { return state_->settings; }
  bool scanCompleted() const { return scanCompleted_; }
  std::shared_ptr<const ReadCounters> readCounters() const { return state_->reads; }
  // The counters as the handler last left them.
  DeepScanStatus LastStatus() const;
  const HitStore& hits() const { return state_->hits; }

 private:
  void DiskScanAndViewThread(ScanState& scan);
  void HandThread(ScanState& scan);
  // Begins `processor`, hands it each chunk of the ring in order, marking
  // the chunk processed, until the reader is done and the ring drained or a
  // stop; waits for the reader to end, releases the ring and ends it. The
  // deep-scan status is posted when `postStatus`.
  void RunChunkLoop(ScanState& scan, ChunkProcessor& processor, bool postStatus);
  void OfferToSave(ScanState& scan);
  void PostProcess(ScanState& scan);
  void Publish(ScanState& scan, const DeepScanStatus& status);
  // What ends a worker that threw (an allocation the heap could not meet):
  // the scan stops and its job fails.
  void ReaderFailed(ScanState& scan, std::exception_ptr error);
  void HandlerFailed(ScanState& scan, std::exception_ptr error);
  // Waits until the reader has left the ring for good, then frees it.
  void ReleaseRing();
  void MarkReaderDone();
  // The scan's last worker has ended: the job ends with its outcome.
  void MarkEnded(ScanState& scan);

  ScanHooks hooks_;
  FrontEnd* const frontEnd_;
  ScanTiming timing_;
  std::shared_ptr<ScanState> state_;
  std::unique_ptr<ChunkRing> ring_;
  std::atomic<bool> scanCompleted_{false};
  std::atomic<bool> quitting_{false};
  mutable std::mutex statusLock_;
  DeepScanStatus lastStatus_;
  std::mutex endLock_;
  std::condition_variable ended_;
  bool running_ = false;     // a scan's workers have not all ended
  bool readerDone_ = false;  // the reader has returned from its loop
  std::exception_ptr failure_;  // what ended a worker of the scan early
  bool noSize_ = false;         // the device held no chunk to scan
  std::optional<std::string> openFailure_;  // why the device could not be opened
  std::thread reader_;
  std::thread handler_;  // started by the reader
};

}  // namespace vorsa
