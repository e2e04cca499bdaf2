// Cloning a failing device into an image file, with a map of every area's
// state, as the clone edition's handler of a scan session.
//
// The scan's reader copies the chunks of 8 MiB that the map holds nothing of
// (its processor writes them as they come); then the clone reads what
// the chunks did not bring in ever smaller pieces, so that only sectors that
// really cannot be read stay zero:
//   1 MiB pieces of what was not read yet (the rest of a chunk whose read
//     failed, the edges of the range) - a failed piece becomes non-trimmed;
//   64 KiB pieces of the non-trimmed areas - a failed one becomes non-scraped;
//   single sectors of the non-scraped areas - a failed one is a bad sector;
//   then, as many times as asked, the bad sectors again (forwards or back).
// No area that was copied is ever read again, in this run or a later one
// that goes on from the same map.
//
// The map is saved at least every 30 seconds and at the end, each time only
// after the image was flushed, so that it never calls an area copied that a
// crash could still lose.
//
// The clone says nothing when it ends: its front end words the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/records.h"
#include "foundation/status_slot.h"
#include "foundation/jobs.h"
#include "persist/clone_target.h"
#include "scan/progress.h"
#include "scan/scan_session.h"

namespace vorsa {

struct CloneOptions {
  uint32_t retries = 0;  // passes over the bad sectors once the rest is done
  bool reverse = false;  // those passes run from the end backwards
  std::chrono::milliseconds readDeadline = kReadDeadline;
  std::chrono::seconds mapInterval{30};  // the longest time between two saves of the map
};

struct CloneResult {
  CloneOutcome outcome = CloneOutcome::Stopped;
  CloneStatus status;  // the last figures
  std::string error;   // why it failed
};

class DiskClone final : public CloneWriter {
 public:
  DiskClone(CloneTarget target, CloneOptions options = {}, ScanClock clock = SteadySeconds);

  // Gives the image the source's size and writes the first map, before any
  // read; false when either fails (Result().error says why).
  bool Prepare();
  // What makes a scan session run this clone: the handler, the chunks the
  // map already holds something of (never read in the first pass), the
  // read deadline.
  ScanHooks Hooks();
  // The device the session reads: the source narrowed to the range.
  DiskInfo ScanDevice() const;

  // The handler's three steps (CloneWriter). The clone's end is told to
  // its job as a CloneEnded event.
  void Begin(JobControl& job) override;
  bool WriteChunk(const ChunkData& chunk) override;
  void End(JobControl& job) override;

  CloneResult Result() const;
  const RescueMap& map() const { return target_.map; }

 private:
  struct Pass;
  void RescuePasses(ScanTask& task);
  bool RunPass(ScanTask& task, const DeviceHandle& device, platform::IoBuffer& buffer, const Pass& pass);
  bool ReadPiece(ScanTask& task, const DeviceHandle& device, platform::IoBuffer& buffer, uint64_t pos,
                 uint64_t size, AreaStatus failed);
  bool WaitWhilePaused(ScanTask& task);
  // Writes bytes read at `pos` into the image and marks them copied.
  bool Keep(const uint8_t* bytes, uint64_t pos, uint64_t size);
  bool SaveMapWhenDue();
  bool SaveMap();
  bool Fail(const std::string& message);
  bool WriteFailed(const std::string& error);
  void Post(bool final = false);
  CloneStatus Figures() const;
  // Byte position in the source of absolute sector `sector`.
  uint64_t PosOf(uint64_t sector) const { return (sector - target_.source.firstSector) * kSectorSize; }

  JobControl* job_ = nullptr;  // from Begin
  CloneTarget target_;
  CloneOptions options_;
  ScanClock clock_;
  SectorRange absolute_;  // the range in the device's own sector numbers
  uint64_t rangeFrom_ = 0, rangeTo_ = 0;  // the range in bytes of the source
  uint64_t rescuedAtStart_ = 0;
  ClonePhase phase_ = ClonePhase::Copying;
  uint32_t retryPass_ = 0;
  uint64_t chunksRead_ = 0, chunksFailed_ = 0, totalChunks_ = 0;
  uint64_t lastGoodRead_ = 0;
  uint64_t lastSave_ = 0;
  std::chrono::steady_clock::time_point lastPost_{};
  bool deviceNotAnswering_ = false;
  bool failed_ = false;
  bool completed_ = false;
  std::string error_;
  mutable std::mutex lastLock_;  // guards last_ and outcome_, which Result() reads from another thread
  CloneStatus last_;
  CloneOutcome outcome_ = CloneOutcome::Stopped;
};

}  // namespace vorsa
