// What the scan's handler thread does with the chunks the reader delivers.
//
// A handler is made of processors. Each is told when the scan begins (with
// the scan's context), gets every chunk in the order it was read, and is
// told when the chunk loop has ended, stopped or not, so that it can finish
// what it has pending. The file scan's processor classifies sectors into the
// hit store (deep_scan.h); the video handlers and the clone are processors
// of their own; a handler that needs several runs them as a chain.
//
//   void BeginScan(const ScanContext& scan, DeepScanStatus& status);
//   void StartChunk(const ChunkData& chunk);
//   void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status);
//   void EndScan(bool stopped, DeepScanStatus& status);
//
// All four are called on the handler thread; the context lives from
// BeginScan to the end of EndScan. Every processor of a chain is offered
// the chunk by StartChunk before the first one processes it: a processor
// that works on a thread of its own starts there, beside the processors
// before it, and finishes in its ProcessChunk, up to which the chunk's
// bytes stay as they are.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "catalogue/result_set.h"
#include "device/sector_reader.h"
#include "foundation/records.h"
#include "foundation/status_slot.h"
#include "scan/hit_store.h"
#include "scan/scan_settings.h"
#include "scan/scan_state.h"
#include "scan/scheduler.h"

namespace vorsa {

// What a scan gives its processors: its state and what they need beside it.
struct ScanContext {
  ScanContext(ScanState& scan, DeviceHandle deviceReader, ResultSet* resultSet)
      : state(scan),
        device(scan.device),
        settings(scan.settings),
        task(scan.task()),
        scheduler(scan.scheduler),
        hits(scan.hits),
        reads(*scan.reads),
        reader(std::move(deviceReader)),
        results(resultSet),
        job(*scan.job) {}

  ScanState& state;
  const DiskInfo& device;        // the device scanned, its mode settled
  const ScanSettings& settings;  // as the scan started with them
  ScanTask& task;                // polled for a stop; a processor may ask for one
  ScanScheduler& scheduler;      // the range, the chunk states, the priority list, the free space
  HitStore& hits;                // emptied when the scan starts
  const ReadCounters& reads;     // the tallies of the scan's chunk reads
  // The device open for reads beyond a chunk (a record that runs past its
  // end, a GPT's entries, a carved file's tail). Its reads are not chunk
  // reads and are not tallied with them; not open when the device cannot be.
  DeviceHandle reader;
  ResultSet* results = nullptr;  // where catalogues found during the scan go; may be null
  JobControl& job;               // the scan's job: its events
};

// One chunk as read.
struct ChunkData {
  uint64_t firstSector = 0;
  // Sectors from the first that hold the device's data: all 16384, fewer at
  // the device's end or up to where a read failed (when the reader does not
  // read around bad sectors).
  uint32_t sectorsRead = 0;
  // Every sector asked for was read (sectors past the device's end are not
  // asked for); false after a read error: the sectors read around it hold
  // zeros where they could not be read, or the chunk ends at the failed one,
  // firstSector + sectorsRead.
  bool whole = false;
  std::span<const uint8_t> bytes;  // the sectors read: sectorsRead × 512 bytes

  std::span<const uint8_t> Sector(uint32_t index) const { return bytes.subspan(size_t{index} * kSectorSize, kSectorSize); }
};

class ChunkProcessor {
 public:
  virtual ~ChunkProcessor() = default;
  // The scan starts: `status` holds its totals (and what a resumed scan had done).
  virtual void BeginScan(const ScanContext& scan, DeepScanStatus& status) {
    (void)scan;
    (void)status;
  }
  // The chunk is about to be processed; nothing to do unless the processor
  // works beside the others.
  virtual void StartChunk(const ChunkData& chunk) { (void)chunk; }
  virtual void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) = 0;
  // The chunk loop has ended: the reader delivered everything (`stopped`
  // false), or a stop was asked for.
  virtual void EndScan(bool stopped, DeepScanStatus& status) {
    (void)stopped;
    (void)status;
  }
};

// Processors run one after another on every chunk, begun in order and
// ended in reverse order.
class ProcessorChain final : public ChunkProcessor {
 public:
  explicit ProcessorChain(std::vector<ChunkProcessor*> processors) : processors_(std::move(processors)) {}
  void BeginScan(const ScanContext& scan, DeepScanStatus& status) override;
  void StartChunk(const ChunkData& chunk) override;
  void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override;
  void EndScan(bool stopped, DeepScanStatus& status) override;
  bool empty() const { return processors_.empty(); }

 private:
  std::vector<ChunkProcessor*> processors_;
};

}  // namespace vorsa
