#include "device/read_around.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vorsa {
namespace {

class AroundReader {
 public:
  AroundReader(const DeviceHandle& device, uint8_t* buffer, uint64_t lba, const ReadAroundOptions& options)
      : device_(device), buffer_(buffer), lba_(lba), options_(options) {}

  // Reads [first, end) in pieces of the size at `level`; a piece that fails
  // is read again from its first failed sector at the next level down.
  bool Read(uint64_t first, uint64_t end, size_t level) {
    return ForEachPiece(first, end, kReadAroundPieces[level], false,
                        [&](uint64_t from, uint64_t to) { return ReadPiece(from, to, level); });
  }

  ReadAroundResult result;

 private:
  bool ReadPiece(uint64_t from, uint64_t to, size_t level) {
    if (options_.keepGoing && !options_.keepGoing()) return GiveUp(from, true);
    const auto count = static_cast<uint32_t>(to - from);
    const ReadResult read = ReadSectors(device_, buffer_ + (from - lba_) * kSectorSize, from, count);
    if (read.whole) {
      badRun_ = 0;
      return true;
    }
    if (read.sectorsRead > 0) badRun_ = 0;
    if (read.sourceEnded) {
      result.sourceEnd = static_cast<uint32_t>(from - lba_ + read.sectorsRead);
      return false;
    }
    // Nothing was asked of a device still busy with reads that overran:
    // these sectors are not known to be bad.
    if (read.deviceHung) return GiveUp(from, false);
    const uint64_t failed = from + read.sectorsRead;
    if (level + 1 < std::size(kReadAroundPieces)) return Read(failed, to, level + 1);
    ++result.unreadSectors;
    std::memset(buffer_ + (failed - lba_) * kSectorSize, 0, kSectorSize);
    if (options_.unread) options_.unread(failed);
    ++badRun_;
    return options_.badRunToSkip == 0 || badRun_ < options_.badRunToSkip || GiveUp(failed + 1, false);
  }

  bool GiveUp(uint64_t untried, bool stopped) {
    result.untriedFrom = static_cast<uint32_t>(untried - lba_);
    result.stopped = stopped;
    return false;
  }

  const DeviceHandle& device_;
  uint8_t* buffer_;
  uint64_t lba_;
  const ReadAroundOptions& options_;
  uint32_t badRun_ = 0;
};

}  // namespace

ReadAroundResult ReadAround(const DeviceHandle& device, uint8_t* buffer, uint64_t lba, uint32_t count,
                            const ReadAroundOptions& options) {
  AroundReader reader(device, buffer, lba, options);
  if (lba > device.lastSector) return reader.result;
  reader.Read(lba, lba + std::min<uint64_t>(count, device.lastSector - lba + 1), 0);
  return reader.result;
}

}  // namespace vorsa
