// Everything one scan builds and the steps after it read: the device as it
// was scanned, the settings it ran with, the chunk states, the hits, what its
// parses met on the device, the read tallies, and the job it runs as. A session makes one per scan and keeps the
// last one until the next scan starts, so that listing, saving the scan and
// saving files read what that scan found whatever other scans run beside it.
#pragma once

#include <memory>

#include "device/sector_reader.h"
#include "filesys/parsed_places.h"
#include "foundation/jobs.h"
#include "foundation/records.h"
#include "scan/hit_store.h"
#include "scan/scan_settings.h"
#include "scan/scheduler.h"

namespace vorsa {

struct ScanState {
  ScanState(std::shared_ptr<JobControl> control, DiskInfo scanned, ScanSettings chosen)
      : job(std::move(control)), device(std::move(scanned)), settings(chosen) {}
  ScanState(const ScanState&) = delete;
  ScanState& operator=(const ScanState&) = delete;

  ScanTask& task() const { return job->word(); }

  const std::shared_ptr<JobControl> job;
  const DiskInfo device;        // its mode settled
  const ScanSettings settings;  // as the scan started with them
  ScanScheduler scheduler;      // the range, the chunk bitmap, the priority list
  HitStore hits;
  ParsedPlaces places;          // MFTs read, index blocks, FAT directories, partitions added
  // The scan's chunk reads only: reads beyond a chunk are not tallied here.
  const std::shared_ptr<ReadCounters> reads = std::make_shared<ReadCounters>();
};

}  // namespace vorsa
