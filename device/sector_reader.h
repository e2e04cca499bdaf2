// Every byte the program reads from a disk, a volume or an image goes through
// here: opened read-only, read in 512-byte sectors at absolute 64-bit sector
// numbers, each piece within a deadline, failures counted.
//
// How the pieces fit:
// - A SectorReader is one open device: its source, the I/O worker that reads
//   it, the lock that keeps that worker to one read at a time, its read size
//   and its deadline. Each open makes one, and nothing about reading is
//   process-wide: a save or a clone that opens the device for itself reads
//   beside a scan without queueing behind it or changing how it reads.
// - A DeviceHandle is the open-device record the rest of the program passes
//   around. Copies are cheap and share the SectorReader, so parsers take
//   handles by value or reference as suits them; the device closes when the
//   last copy, and any read that overran its deadline, lets go of it.
// - ReadCounters are the tallies of one job (a scan, a save, a clone). The job
//   owns them and reads through `handle.CountingInto(counters)`; that handle
//   and every copy of it count into the job, whatever the size of their
//   reads. Reads through a handle without counters are not tallied.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/records.h"
#include "platform/block_source.h"
#include "platform/timed_read.h"

namespace vorsa {

constexpr std::chrono::milliseconds kReadDeadline{8000};

// What one ReadSectors call did.
struct ReadResult {
  uint32_t sectorsRead = 0;  // sectors read from the first one asked for, up to the first failure
  bool whole = false;        // every sector asked for (after shortening at lastSector) was read
  bool sourceEnded = false;  // the source's data ended at the first sector not read, before lastSector
  // Nothing was asked of the device: earlier reads that overran their
  // deadline are still stuck in it. The sectors are not known to be bad;
  // a caller that keeps a map of bad areas waits and asks again.
  bool deviceHung = false;
  explicit operator bool() const { return whole; }
};

// The read tallies of one job.
class ReadCounters {
 public:
  // Reads issued; one refused because it starts past lastSector is not.
  uint32_t total() const { return total_.load(); }
  // Reads that failed before their end. A read cut short by the end of the
  // source's data is not a failed read of the device: see EndedAt().
  uint32_t failed() const { return failed_.load(); }
  // Sectors that really came from the device.
  uint64_t sectorsRead() const { return sectorsRead_.load(); }
  // The first sector the source no longer held, when its data ended before
  // the last sector it was opened for (a file truncated while it was read).
  std::optional<uint64_t> EndedAt() const;

  // Tallies one read from `lba`; ReadSectors does so for a counting handle.
  void Count(uint64_t lba, const ReadResult& result);

 private:
  static constexpr uint64_t kNotEnded = UINT64_MAX;
  std::atomic<uint32_t> total_{0};
  std::atomic<uint32_t> failed_{0};
  std::atomic<uint64_t> sectorsRead_{0};
  std::atomic<uint64_t> endedAt_{kNotEnded};
};

struct DeviceHandle;

// One open device, shared by every copy of its handles.
class SectorReader {
 public:
  explicit SectorReader(std::shared_ptr<platform::BlockSource> source);
  SectorReader(const SectorReader&) = delete;
  SectorReader& operator=(const SectorReader&) = delete;

  // Removable media read in pieces of 128 KiB instead of 1 MiB, so a bad
  // spot costs less data and time.
  void SetSmallReads(bool small) { smallReads_ = small; }
  bool smallReads() const { return smallReads_; }
  // How long one piece may take; tests shorten it.
  void SetReadDeadline(std::chrono::milliseconds deadline) { deadlineMs_ = deadline.count(); }

 private:
  // ReadSectors is the way in: it shortens, zeros and counts around these.
  friend ReadResult ReadSectors(const DeviceHandle& device, void* buffer, uint64_t lba, uint32_t count);
  friend ReadResult ReadSectors(const DeviceHandle& device, platform::IoBuffer& buffer, uint64_t lba,
                                uint32_t count);

  // Read `count` sectors at `lba`, which lie inside the device, into the
  // buffer from its start; one read of the device at a time.
  ReadResult Read(platform::IoBuffer& buffer, uint64_t lba, uint32_t count);
  ReadResult Read(uint8_t* buffer, uint64_t lba, uint32_t count);
  ReadResult ReadPieces(platform::IoBuffer& buffer, uint64_t lba, uint32_t count);

  std::shared_ptr<platform::BlockSource> source_;
  std::mutex lock_;  // the worker serves one read at a time
  platform::TimedReader io_;
  platform::IoBuffer bounce_;  // where reads for plain caller memory land
  std::atomic<bool> smallReads_{false};
  std::atomic<int64_t> deadlineMs_{kReadDeadline.count()};
};

// An open device. Copies share the device and the job counters.
struct DeviceHandle {
  std::shared_ptr<SectorReader> handle;
  std::string name;
  std::string altName;
  uint64_t lastSector = 0;  // highest sector that may be read
  uint64_t byteSize = 0;    // the size query's answer (open by path only)
  std::shared_ptr<ReadCounters> counters;  // the job its reads count for; none: not counted

  bool IsOpen() const { return handle != nullptr; }
  // This handle, reading for the job that owns `jobCounters`.
  DeviceHandle CountingInto(std::shared_ptr<ReadCounters> jobCounters) const;
};

// Opens a file or block device by path; lastSector follows from its size (a
// size of 0 wraps to the largest value, so nothing is refused).
std::optional<DeviceHandle> OpenByPath(const std::string& path, std::string* error = nullptr);
// Opens the device's openPath, limited to [firstSector, firstSector + sectorCount).
// A removable device below 0x1400000000 sectors reads in small pieces.
std::optional<DeviceHandle> OpenDevice(const DiskInfo& device, std::string* error = nullptr);
std::optional<DeviceHandle> OpenPartition(const PartInfo& part, std::string* error = nullptr);
// A handle over any source, for devices that are not files (and for tests).
DeviceHandle OpenSource(std::shared_ptr<platform::BlockSource> source, std::string name, uint64_t lastSector);
void Close(DeviceHandle& device);

// Reads `count` sectors from `lba` into `buffer` (count * 512 bytes; sectors
// not read come back as zeros). A request running past lastSector is
// shortened; one starting past it fails without being counted.
ReadResult ReadSectors(const DeviceHandle& device, void* buffer, uint64_t lba, uint32_t count);
// The same into a buffer of the reader's own kind, read in place without a
// copy (the scan's chunks). A read that overruns renews the buffer's storage.
ReadResult ReadSectors(const DeviceHandle& device, platform::IoBuffer& buffer, uint64_t lba, uint32_t count);

// A scan reads in chunks of this many sectors.
constexpr uint32_t kChunkSectors = 16384;

}  // namespace vorsa
