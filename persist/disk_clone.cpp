#include "persist/disk_clone.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "device/read_around.h"
#include "foundation/texts.h"
#include "scan/reader_loop.h"
#include "scan/scheduler.h"

namespace vorsa {
namespace {

// The passes read in the pieces a failed read is split into, in bytes.
constexpr uint64_t kCopyPiece = uint64_t{kReadAroundPieces[0]} * kSectorSize;
constexpr uint64_t kTrimPiece = uint64_t{kReadAroundPieces[1]} * kSectorSize;
constexpr uint64_t kScrapePiece = uint64_t{kReadAroundPieces[2]} * kSectorSize;
constexpr std::chrono::milliseconds kWaitPoll{200};
constexpr std::chrono::milliseconds kPostInterval{100};

// The mapfile's name for what the clone is doing.
char RunStatusOf(ClonePhase phase) {
  switch (phase) {
    case ClonePhase::Copying:
    case ClonePhase::CopyingRest: return '?';
    case ClonePhase::Trimming: return '*';
    case ClonePhase::Scraping: return '/';
    case ClonePhase::Retrying: return '-';
    case ClonePhase::Finished: return '+';
  }
  return '?';
}

const char* PhaseText(ClonePhase phase) {
  switch (phase) {
    case ClonePhase::Copying: return "Copying 8 MiB chunks...";
    case ClonePhase::CopyingRest: return "Copying the rest in 1 MiB pieces...";
    case ClonePhase::Trimming: return "Reading failed areas in 64 KiB pieces...";
    case ClonePhase::Scraping: return "Reading failed areas sector by sector...";
    case ClonePhase::Retrying: return "Retrying bad sectors...";
    case ClonePhase::Finished: return "Finished";
  }
  return "";
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

// One pass over the areas of one state: each read in pieces of `piece`
// bytes (aligned to that size), a failed piece taking the state `failed`.
struct DiskClone::Pass {
  ClonePhase phase;
  AreaStatus from;
  uint64_t piece;
  AreaStatus failed;
  bool backwards = false;
};

DiskClone::DiskClone(CloneTarget target, CloneOptions options, ScanClock clock)
    : target_(std::move(target)), options_(options), clock_(std::move(clock)) {
  absolute_ = SectorRange::Clamped(target_.source.firstSector + target_.range.first(), target_.range.count());
  rangeFrom_ = target_.range.firstByte();
  rangeTo_ = target_.range.end() * kSectorSize;
  rescuedAtStart_ = target_.map.Summarize(rangeFrom_, rangeTo_).finished;
  if (!absolute_.empty())
    totalChunks_ = (ChunkStart(absolute_.last()) - ChunkStart(absolute_.first())) / kChunkSectors + 1;
  lastGoodRead_ = lastSave_ = clock_();
  last_ = Figures();
}

bool DiskClone::Prepare() {
  std::string error;
  const uint64_t bytes = target_.source.sectorCount * kSectorSize;
  // The image is exactly as long as the source: what is not copied yet reads
  // as zeros, and nothing follows the source's last sector.
  if (target_.image.Size() < bytes && !target_.image.Resize(bytes, &error)) {
    WriteFailed(error);
  } else {
    SaveMap();
  }
  return !failed_;
}

ScanHooks DiskClone::Hooks() {
  ScanHooks hooks;
  hooks.handlers.diskCloneEdition = true;
  hooks.clone = this;
  hooks.reader = {options_.readDeadline, false, false};
  // The first pass reads only chunks of which the map holds nothing and that
  // start inside the range (the reader stops at its end): every other area
  // is read in pieces afterwards, so that no copied area is read again.
  hooks.sources.loadSavedScan = [this](const DiskInfo&, ChunkBitmap& bitmap, HitStore&, const ScanTask&) {
    if (absolute_.empty()) return true;
    for (uint64_t start = ChunkStart(absolute_.first()); start <= absolute_.last(); start += kChunkSectors) {
      if (!bitmap.Contains(start)) break;
      const SectorRange read = SectorRange::Clamped(start, kChunkSectors).Clip(absolute_);
      const bool whole = start >= absolute_.first() &&
                         target_.map.AllOf(AreaStatus::NonTried, PosOf(read.first()), read.byteCount());
      if (!whole) bitmap.Set(start, ChunkState::Processed);
    }
    return true;
  };
  return hooks;
}

DiskInfo DiskClone::ScanDevice() const {
  DiskInfo device = target_.source;
  device.firstSector = absolute_.first();
  device.sectorCount = absolute_.count();
  // The map is the clone's saved state: the scheduler asks it which chunks
  // are left to read.
  device.saveFilePath = target_.mapPath.string();
  return device;
}

void DiskClone::Begin(JobControl& job) {
  job_ = &job;
  phase_ = ClonePhase::Copying;
  Post();
}

bool DiskClone::WriteChunk(const ChunkData& chunk) {
  if (failed_) return false;
  const uint64_t first = chunk.firstSector;
  const SectorRange owned = SectorRange::Clamped(first, kChunkSectors).Clip(absolute_);
  if (owned.empty()) return true;
  // Only what was read goes in: the rest of a chunk whose read failed stays
  // as the new image has it (zeros) and non-tried in the map, to be read
  // again in pieces.
  const uint64_t readEnd = std::min(first + chunk.sectorsRead, owned.end());
  if (readEnd > owned.first()) {
    const uint64_t bytes = (readEnd - owned.first()) * kSectorSize;
    std::string error;
    if (!target_.image.Write(chunk.Sector(static_cast<uint32_t>(owned.first() - first)).data(), bytes,
                             PosOf(owned.first()), &error))
      return WriteFailed(error);
    target_.map.Mark(PosOf(owned.first()), bytes, AreaStatus::Finished);
    lastGoodRead_ = clock_();
  }
  ++(chunk.whole ? chunksRead_ : chunksFailed_);
  target_.map.progress.currentPos = PosOf(owned.end());
  Post();
  return SaveMapWhenDue();
}

void DiskClone::End(JobControl& job) {
  ScanTask& task = job.word();
  // Unless the reading was stopped, the passes over what the chunks did not
  // bring in follow. The word goes back to Running meanwhile, so that a
  // pause and a stop work as during the first pass.
  if (!failed_ && !task.Is(RunState::StopRequested)) {
    RunState finished = RunState::Finished;
    task.CompareExchange(finished, RunState::Running);
    RescuePasses(task);
    task.FinishUnlessStopped();
  }
  if (completed_) {
    phase_ = ClonePhase::Finished;
    target_.map.progress = {rangeTo_, RunStatusOf(phase_), 1};
  }
  // After a failed write too: the map then keeps what was copied before.
  SaveMap();
  {
    std::lock_guard hold(lastLock_);
    outcome_ = failed_ ? CloneOutcome::Failed : completed_ ? CloneOutcome::Finished : CloneOutcome::Stopped;
  }
  Post(true);
  const CloneResult result = Result();
  job.Post(CloneEnded{result.outcome, result.status, result.error, target_.imagePath.string(), target_.mapPath.string()});
}

void DiskClone::RescuePasses(ScanTask& task) {
  std::string error;
  auto device = OpenDevice(target_.source, &error);
  if (!device) {
    job_->Post(DeviceOpenFailed{target_.source.openPath, error});
    task.Set(RunState::StopRequested);
    return;
  }
  device->handle->SetReadDeadline(options_.readDeadline);
  platform::IoBuffer buffer(kCopyPiece);
  const Pass passes[] = {
      {ClonePhase::CopyingRest, AreaStatus::NonTried, kCopyPiece, AreaStatus::NonTrimmed},
      {ClonePhase::Trimming, AreaStatus::NonTrimmed, kTrimPiece, AreaStatus::NonScraped},
      {ClonePhase::Scraping, AreaStatus::NonScraped, kScrapePiece, AreaStatus::BadSector},
  };
  for (const Pass& pass : passes)
    if (!RunPass(task, *device, buffer, pass)) return;
  const Pass retry{ClonePhase::Retrying, AreaStatus::BadSector, kScrapePiece, AreaStatus::BadSector, options_.reverse};
  for (retryPass_ = 1; retryPass_ <= options_.retries; ++retryPass_)
    if (!RunPass(task, *device, buffer, retry)) return;
  completed_ = true;
}

bool DiskClone::RunPass(ScanTask& task, const DeviceHandle& device, platform::IoBuffer& buffer, const Pass& pass) {
  phase_ = pass.phase;
  target_.map.progress.currentStatus = RunStatusOf(phase_);
  target_.map.progress.currentPass = std::max<uint32_t>(retryPass_, 1);
  std::vector<MapArea> areas = target_.map.AreasIn(pass.from, rangeFrom_, rangeTo_);
  if (pass.backwards) std::reverse(areas.begin(), areas.end());
  for (const MapArea& area : areas) {
    const bool done = ForEachPiece(area.pos, area.end(), pass.piece, pass.backwards, [&](uint64_t from, uint64_t to) {
      return ReadPiece(task, device, buffer, from, to - from, pass.failed);
    });
    if (!done) return false;
  }
  return true;
}

bool DiskClone::ReadPiece(ScanTask& task, const DeviceHandle& device, platform::IoBuffer& buffer, uint64_t pos,
                          uint64_t size, AreaStatus failed) {
  const uint64_t lba = target_.source.firstSector + pos / kSectorSize;
  const auto count = static_cast<uint32_t>(size / kSectorSize);
  target_.map.progress.currentPos = pos;
  ReadResult read;
  for (;;) {
    if (!WaitWhilePaused(task)) return false;
    read = ReadSectors(device, buffer, lba, count);
    // Reads stuck in the device say nothing of these sectors: wait until it
    // answers again rather than call them bad.
    deviceNotAnswering_ = read.deviceHung;
    if (!read.deviceHung) break;
    Post();
    std::this_thread::sleep_for(kWaitPoll);
    if (!SaveMapWhenDue()) return false;
  }
  const uint64_t got = uint64_t{read.sectorsRead} * kSectorSize;
  if (got > 0 && !Keep(buffer.data(), pos, got)) return false;
  if (read.sourceEnded) {
    // The source holds fewer sectors than when the clone started: nothing
    // past its new end can be read, and nothing there is known to be bad.
    job_->Post(SourceEnded{lba + read.sectorsRead, device.lastSector + 1});
    task.Set(RunState::StopRequested);
    return false;
  }
  if (!read.whole) target_.map.Mark(pos + got, size - got, failed);
  Post();
  return SaveMapWhenDue();
}

bool DiskClone::WaitWhilePaused(ScanTask& task) {
  for (;;) {
    const RunState state = task.Get();
    if (state == RunState::StopRequested || failed_) return false;
    if (state != RunState::Paused) return true;
    std::this_thread::sleep_for(kWaitPoll);
    if (!SaveMapWhenDue()) return false;
  }
}

bool DiskClone::Keep(const uint8_t* bytes, uint64_t pos, uint64_t size) {
  std::string error;
  if (!target_.image.Write(bytes, size, pos, &error))
    return WriteFailed(error);
  target_.map.Mark(pos, size, AreaStatus::Finished);
  lastGoodRead_ = clock_();
  return true;
}

bool DiskClone::SaveMapWhenDue() {
  if (failed_) return false;
  if (clock_() - lastSave_ < static_cast<uint64_t>(options_.mapInterval.count())) return true;
  return SaveMap();
}

bool DiskClone::SaveMap() {
  std::string error;
  // The map may call an area copied only once the image holds it for sure.
  if (!target_.image.Flush(&error))
    return WriteFailed(error);
  const std::vector<std::string> comments = {
      "Mapfile. Created by Vorsa",
      "Source: " + target_.source.openPath + (target_.source.firstSector
                                                   ? " from sector " + std::to_string(target_.source.firstSector)
                                                   : std::string()),
      "Image: " + target_.imagePath.string(),
      "Current time: " + LocalTimeText(),
      PhaseText(phase_),
  };
  if (!target_.mapFile.Save(FormatRescueMap(target_.map, comments), &error))
    return Fail(FormatText(GetText("CloneMapSaveFailed"),
                           {std::string_view(target_.mapPath.string()), std::string_view(error)}));
  lastSave_ = clock_();
  return true;
}

bool DiskClone::WriteFailed(const std::string& error) {
  return Fail(FormatText(GetText("CloneWriteFailed"), {std::string_view(target_.imagePath.string()),
                                                       std::string_view(error),
                                                       std::string_view(target_.mapPath.string())}));
}

bool DiskClone::Fail(const std::string& message) {
  failed_ = true;
  std::lock_guard hold(lastLock_);
  // The last save at the end may fail as an earlier one did: said once.
  if (error_.find(message) == std::string::npos) error_ += (error_.empty() ? "" : "\n") + message;
  return false;
}

CloneStatus DiskClone::Figures() const {
  const MapSummary summary = target_.map.Summarize(rangeFrom_, rangeTo_);
  CloneStatus status;
  status.chunksRead = chunksRead_;
  status.chunksFailed = chunksFailed_;
  status.totalChunks = totalChunks_;
  status.phase = phase_;
  status.retryPass = phase_ == ClonePhase::Retrying ? retryPass_ : 0;
  status.rangeBytes = rangeTo_ - rangeFrom_;
  status.rescuedBytes = summary.finished;
  status.untriedBytes = summary.nonTried;
  status.failedBytes = summary.failed();
  status.badSectorBytes = summary.badSector;
  status.badAreas = summary.failedAreas;
  status.bytesReadThisRun = summary.finished > rescuedAtStart_ ? summary.finished - rescuedAtStart_ : 0;
  status.secondsSinceGoodRead = clock_() - lastGoodRead_;
  status.deviceNotAnswering = deviceNotAnswering_;
  return status;
}

void DiskClone::Post(bool final) {
  // Figures walk the map: a few times a second is all a display can show.
  const auto now = std::chrono::steady_clock::now();
  if (!final && now - lastPost_ < kPostInterval) return;
  lastPost_ = now;
  const CloneStatus status = Figures();
  {
    std::lock_guard hold(lastLock_);
    last_ = status;
  }
  if (final)
    Status().PostFinalStatus(status);
  else
    Status().PostStatus(status);
}

CloneResult DiskClone::Result() const {
  std::lock_guard hold(lastLock_);
  return {outcome_, last_, error_};
}

}  // namespace vorsa
