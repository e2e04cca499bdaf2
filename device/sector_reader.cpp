#include "device/sector_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/texts.h"

namespace vorsa {
namespace {

constexpr uint32_t kPieceSectors = 2048;
constexpr uint32_t kSmallPieceSectors = 256;
// A device of unknown size reports this many sectors.
constexpr uint64_t kUnknownSizeSectors = 1ULL << 48;
// Removable devices below this size read in small pieces.
constexpr uint64_t kSmallReadsBelowSectors = 0x1400000000ULL;

uint64_t LastSectorOf(uint64_t firstSector, uint64_t sectorCount) {
  if (sectorCount == kUnknownSizeSectors) return kUnknownSizeSectors;
  return firstSector + sectorCount - 1;
}

std::optional<DeviceHandle> OpenRange(const std::string& path, const std::string& name, uint64_t firstSector,
                                      uint64_t sectorCount, bool removable, uint64_t diskSectorCount,
                                      std::string* error) {
  // A record of no sectors would otherwise open with every sector readable:
  // its last sector wraps below its first.
  if (sectorCount == 0) {
    if (error) *error = GetText("DevNoSector");
    return std::nullopt;
  }
  auto file = platform::BlockFile::Open(path, error);
  if (!file) return std::nullopt;
  DeviceHandle device = OpenSource(std::move(file), name, LastSectorOf(firstSector, sectorCount));
  device.handle->SetSmallReads(removable && diskSectorCount < kSmallReadsBelowSectors);
  return device;
}

}  // namespace

std::optional<uint64_t> ReadCounters::EndedAt() const {
  const uint64_t at = endedAt_.load();
  if (at == kNotEnded) return std::nullopt;
  return at;
}

void ReadCounters::Count(uint64_t lba, const ReadResult& result) {
  total_.fetch_add(1);
  sectorsRead_.fetch_add(result.sectorsRead);
  if (result.sourceEnded) {
    // The earliest end seen is the one to tell.
    const uint64_t at = lba + result.sectorsRead;
    uint64_t seen = endedAt_.load();
    while (at < seen && !endedAt_.compare_exchange_weak(seen, at)) {
    }
  } else if (!result.whole) {
    failed_.fetch_add(1);
  }
}

SectorReader::SectorReader(std::shared_ptr<platform::BlockSource> source) : source_(std::move(source)) {}

ReadResult SectorReader::ReadPieces(platform::IoBuffer& buffer, uint64_t lba, uint32_t count) {
  if (!SectorRange::Of(lba, count)) return {};  // byte offsets must not wrap
  const uint32_t piece = smallReads_ ? kSmallPieceSectors : kPieceSectors;
  std::vector<platform::ReadPiece> pieces;
  pieces.reserve((count + piece - 1) / piece);
  for (uint32_t done = 0; done < count; done += piece) {
    const uint32_t sectors = std::min(piece, count - done);
    pieces.push_back({(lba + done) * kSectorSize, static_cast<size_t>(sectors) * kSectorSize,
                      static_cast<size_t>(done) * kSectorSize});
  }
  const platform::BatchOutcome batch =
      io_.ReadInOrder(source_, buffer, pieces, std::chrono::milliseconds(deadlineMs_.load()));
  if (batch.piecesRead == pieces.size()) return {count, true, false};
  if (batch.refused) return {.deviceHung = true};
  const auto sectors = static_cast<uint32_t>(batch.piecesRead * piece + batch.partialBytes / kSectorSize);
  return {sectors, false, batch.sourceEnded};
}

ReadResult SectorReader::Read(platform::IoBuffer& buffer, uint64_t lba, uint32_t count) {
  std::lock_guard hold(lock_);
  return ReadPieces(buffer, lba, count);
}

ReadResult SectorReader::Read(uint8_t* buffer, uint64_t lba, uint32_t count) {
  std::lock_guard hold(lock_);
  // Reads land in a private buffer first: the caller's memory cannot be
  // handed to a read that may complete late.
  const size_t bytes = static_cast<size_t>(count) * kSectorSize;
  if (bounce_.size() < bytes) bounce_ = platform::IoBuffer(bytes);
  const ReadResult result = ReadPieces(bounce_, lba, count);
  std::memcpy(buffer, bounce_.data(), static_cast<size_t>(result.sectorsRead) * kSectorSize);
  return result;
}

DeviceHandle DeviceHandle::CountingInto(std::shared_ptr<ReadCounters> jobCounters) const {
  DeviceHandle copy = *this;
  copy.counters = std::move(jobCounters);
  return copy;
}

std::optional<DeviceHandle> OpenByPath(const std::string& path, std::string* error) {
  auto file = platform::BlockFile::Open(path, error);
  if (!file) return std::nullopt;
  const uint64_t byteSize = file->QuerySize();
  DeviceHandle device = OpenSource(std::move(file), path, byteSize / kSectorSize - 1);
  device.byteSize = byteSize;
  return device;
}

std::optional<DeviceHandle> OpenDevice(const DiskInfo& device, std::string* error) {
  return OpenRange(device.openPath, device.displayName, device.firstSector, device.sectorCount,
                   device.removable != 0, device.diskSectorCount, error);
}

std::optional<DeviceHandle> OpenPartition(const PartInfo& part, std::string* error) {
  return OpenRange(part.openPath, part.displayName, part.firstSector, part.sectorCount, part.removable != 0,
                   part.diskSectorCount, error);
}

DeviceHandle OpenSource(std::shared_ptr<platform::BlockSource> source, std::string name, uint64_t lastSector) {
  DeviceHandle device;
  device.handle = std::make_shared<SectorReader>(std::move(source));
  device.name = std::move(name);
  device.lastSector = lastSector;
  return device;
}

void Close(DeviceHandle& device) { device.handle.reset(); }

namespace {

// The common path of both forms of ReadSectors: shortening at lastSector,
// zeros wherever nothing was read, and counting for the handle's job.
// `read` reads the first sectors of the buffer and says how it went.
template <typename ReadFn, typename ZeroFn>
ReadResult ReadCounted(const DeviceHandle& device, uint64_t lba, uint32_t count, ReadFn read, ZeroFn zeroFrom) {
  if (lba > device.lastSector || count == 0 || !device.IsOpen()) {
    zeroFrom(0, count);
    return {};
  }
  const uint32_t asked = count;
  if (count - 1 > device.lastSector - lba) count = static_cast<uint32_t>(device.lastSector - lba + 1);

  const ReadResult result = read(count);
  // Zeroing only what was not read, rather than the whole buffer first,
  // saves a pass over every chunk.
  zeroFrom(result.sectorsRead, asked);
  if (device.counters) device.counters->Count(lba, result);
  return result;
}

}  // namespace

ReadResult ReadSectors(const DeviceHandle& device, void* buffer, uint64_t lba, uint32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  auto zeroFrom = [&](uint32_t from, uint32_t to) {
    std::memset(out + static_cast<size_t>(from) * kSectorSize, 0, static_cast<size_t>(to - from) * kSectorSize);
  };
  return ReadCounted(
      device, lba, count, [&](uint32_t sectors) { return device.handle->Read(out, lba, sectors); }, zeroFrom);
}

ReadResult ReadSectors(const DeviceHandle& device, platform::IoBuffer& buffer, uint64_t lba, uint32_t count) {
  if (buffer.size() < static_cast<size_t>(count) * kSectorSize) return {};
  auto zeroFrom = [&](uint32_t from, uint32_t to) {
    std::memset(buffer.data() + static_cast<size_t>(from) * kSectorSize, 0,
                static_cast<size_t>(to - from) * kSectorSize);
  };
  return ReadCounted(
      device, lba, count, [&](uint32_t sectors) { return device.handle->Read(buffer, lba, sectors); }, zeroFrom);
}

}  // namespace vorsa
