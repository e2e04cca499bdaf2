// One scan of one device: the reader thread that prepares the scan and reads
// chunks into the ring, the handler thread that works through them, pause,
// stop, the offer to save an unfinished scan, and the building of results
// once a scan has run to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/records.h"
#include "foundation/status_slot.h"
#include "foundation/user_channel.h"
#include "scan/chunk_processor.h"
#include "scan/chunk_ring.h"
#include "scan/hit_store.h"
#include "scan/progress.h"
#include "scan/reader_loop.h"
#include "scan/scan_settings.h"
#include "scan/scheduler.h"

namespace vorsa {

// The clone edition's work on the chunks the reader delivers. The imaging
// layer above the scan engine implements it; the session runs it as the
// first processor of the clone handler (CloneProcessor).
class CloneWriter {
 public:
  virtual ~CloneWriter() = default;
  // On the handler thread before the first chunk.
  virtual void Begin(ScanTask& task) = 0;
  // Each chunk in the order read; false when the image can take no more,
  // which stops the scan.
  virtual bool WriteChunk(const ChunkData& chunk) = 0;
  // After the reader has ended and the ring is released: the passes over
  // what the chunks could not read, the last flush, the closing report. The
  // word says how the reading ended; it is Finished or StopRequested when
  // this returns.
  virtual void End(ScanTask& task) = 0;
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
  ScanTask* task_ = nullptr;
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

enum class SaveOffer : uint8_t { Ask, Always, Never };

// Where the parts that are not the chunk loop plug in. Every hook may be
// left empty.
struct ScanHooks {
  HandlerProcessors processors;  // per-chunk work
  ScanSources sources;           // resuming, and the free-space lists of modes 2 and 5
  HandlerSwitches handlers;
  // Where catalogues found while the scan runs are filed; given to the
  // processors, may be null.
  ResultSet* results = nullptr;
  // Partitions the operating system knows, parsed before reading starts.
  std::function<void(const DiskInfo& device)> addRealPartitions;
  // Writes a saved scan of what the scan has done (its chunks read and
  // handled, and their hits); false when that failed. Called once the chunk
  // loop has ended, when nothing changes either any more.
  std::function<bool(const DiskInfo& device, const ScanScheduler& scheduler, const HitStore& hits,
                     const ReadCounters& reads)>
      saveScan;
  // When a scan that has ended is saved: `Ask` the user at the end of a
  // long unfinished scan, `Always` at every end (finished or stopped: a
  // save asked for on the command line), `Never`.
  SaveOffer saveOffer = SaveOffer::Ask;
  // True when saved scans would be written onto the device being scanned.
  std::function<bool(const DiskInfo& device)> saveFolderOnDevice;
  // Builds partitions and files from what a complete scan found.
  std::function<void(const DiskInfo& device)> handFoundInfo;
  // The clone edition's writer (handlers.diskCloneEdition), run before the
  // clone handler's other processors.
  CloneWriter* clone = nullptr;
  // How the reader reads; a clone of a failing disk may shorten the deadline.
  ReaderOptions reader;
};

class ScanSession {
 public:
  ScanSession(UserChannel& user, ScanHooks hooks, ScanClock clock = SteadySeconds);
  // Asks a running scan to stop and waits for its workers.
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // Starts a scan of `device` in the mode chosen, with `task` as its
  // run-state word (which must outlive the scan). Refused, with a message to
  // the user, while a worker of any earlier job still runs or when the
  // device holds nothing to scan. `edited` are settings the user confirmed.
  bool StartScan(ScanTask& task, const DiskInfo& device, RecoveryMode chosen, const ScanSettings* edited = nullptr);
  // Waits until both workers of the current scan have ended.
  void Wait();
  // Waits at most `limit` for the scan to end; true once it has.
  bool WaitFor(std::chrono::milliseconds limit);

  void PauseScan() { timing_.PauseScan(*task_); }
  void ResumeScan() { timing_.ResumeScan(*task_); }
  // The program is closing: a scan that ends now offers no save.
  void SetQuitting() { quitting_ = true; }

  ScanTiming& timing() { return timing_; }
  const DiskInfo& device() const { return device_; }
  const ScanSettings& settings() const { return *settings_; }
  bool scanCompleted() const { return scanCompleted_; }
  // The read tallies of the current (or last) scan: its chunk reads only.
  std::shared_ptr<const ReadCounters> readCounters() const { return readCounters_; }
  // The counters as the handler last left them.
  DeepScanStatus LastStatus() const;
  // What the current (or last) scan found; not to be used while it runs.
  const HitStore& hits() const { return hits_; }

 private:
  void DiskScanAndViewThread(ScanTask& task);
  void HandThread(ScanTask& task);
  // Begins `processor`, hands it each chunk of the ring in order, marking
  // the chunk processed, until the reader is done and the ring drained or a
  // stop; waits for the reader to end, releases the ring and ends it. The
  // deep-scan status is posted when `postStatus`.
  void RunChunkLoop(ScanTask& task, ChunkProcessor& processor, bool postStatus);
  void OfferToSave();
  void EndOfScan();
  void PostProcess(ScanTask& task);
  void Publish(const DeepScanStatus& status, bool final);
  void MarkEnded();

  UserChannel& user_;
  ScanHooks hooks_;
  ScanTiming timing_;
  ScanTask* task_ = nullptr;
  DiskInfo device_;
  std::optional<ScanSettings> settings_;
  std::shared_ptr<ReadCounters> readCounters_ = std::make_shared<ReadCounters>();
  std::unique_ptr<ScanScheduler> scheduler_;
  std::unique_ptr<ChunkRing> ring_;
  HitStore hits_;
  std::atomic<bool> scanCompleted_{false};
  std::atomic<bool> quitting_{false};
  mutable std::mutex statusLock_;
  DeepScanStatus lastStatus_;
  std::mutex endLock_;
  std::condition_variable ended_;
  bool running_ = false;  // a scan's workers have not all ended
  std::thread reader_;
  std::thread handler_;  // started by the reader
};

}  // namespace vorsa
