/*
 * Tests ReadSectors over DeviceHandles opened from fake block sources, and tests OpenByPath,
 * OpenDevice and OpenPartition over image files in a temporary directory. PatternSource fills each
 * sector with PatternByte of its number and logs every read as an offset and a byte length, so a
 * test can check both the data and how a request was split into pieces. HangingSource blocks reads
 * from a given sector until Release, which exercises read deadlines, late completions and devices
 * taken as hung. ReadCounters attached with CountingInto tally the calls, failures, sectors and
 * earliest source end of one job.
 */
#include "device/sector_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/fake_sources.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using test::PatternByte;
using test::PatternSource;

// One MiB is 2048 sectors, the piece size for normal reads.
constexpr uint64_t kMiB = 1 << 20;

// A device over `source` whose reads count for a job of their own.
DeviceHandle CountedDevice(std::shared_ptr<platform::BlockSource> source, uint64_t lastSector,
                           std::shared_ptr<ReadCounters> counters) {
  return OpenSource(std::move(source), "device", lastSector).CountingInto(std::move(counters));
}

// Buffer sector s is compared with the pattern of device sector firstSector + s, for s in
// [fromSector, toSector).
bool SectorsHold(const std::vector<uint8_t>& buffer, uint64_t firstSector, size_t fromSector, size_t toSector) {
  for (size_t s = fromSector; s < toSector; ++s)
    for (size_t i = 0; i < 512; ++i)
      if (buffer[s * 512 + i] != PatternByte(firstSector + s)) return false;
  return true;
}

bool AllBytes(const uint8_t* data, size_t size, uint8_t value) {
  return std::all_of(data, data + size, [&](uint8_t b) { return b == value; });
}

// Normal reads go in 1 MiB pieces and small reads in 128 KiB (256-sector) pieces, with the last
// piece holding the remainder: 2049 sectors make 2048 + 1, and 513 small sectors make 256 + 256 +
// 1.
TEST(SectorReader, SplitsRequestsIntoPiecesOfTheModeSize) {
  struct Case {
    bool small;
    uint32_t count;
    std::vector<size_t> pieceBytes;
  };
  const Case cases[] = {
      {false, 2049, {kMiB, 512}},
      {false, 2048, {kMiB}},
      {true, 513, {128 * 1024, 128 * 1024, 512}},
  };
  for (const Case& c : cases) {
    auto source = std::make_shared<PatternSource>(100000);
    const DeviceHandle device = OpenSource(source, "pattern", 99999);
    device.handle->SetSmallReads(c.small);
    std::vector<uint8_t> buffer(c.count * 512);
    ASSERT_TRUE(ReadSectors(device, buffer.data(), 10, c.count));
    EXPECT_TRUE(SectorsHold(buffer, 10, 0, c.count));

    const auto reads = source->Reads();
    ASSERT_EQ(reads.size(), c.pieceBytes.size()) << c.count;
    // The first piece starts at byte 5120, which is sector 10, and each later piece starts where
    // the one before it ended.
    uint64_t offset = 10 * 512;
    for (size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].first, offset);
      EXPECT_EQ(reads[i].second, c.pieceBytes[i]);
      offset += c.pieceBytes[i];
    }
  }
}

TEST(SectorReader, ClipsAtTheLastSectorAndRefusesBeyondItUncounted) {
  auto source = std::make_shared<PatternSource>(100);
  const auto counters = std::make_shared<ReadCounters>();
  const DeviceHandle device = CountedDevice(source, 99, counters);
  std::vector<uint8_t> buffer(20 * 512, 0xEE);

  EXPECT_TRUE(ReadSectors(device, buffer.data(), 99, 1));
  EXPECT_TRUE(SectorsHold(buffer, 99, 0, 1));

  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // Sector 100 lies past lastSector 99, so the read fails, its target sector is zeroed and no read
  // reaches the counters.
  EXPECT_FALSE(ReadSectors(device, buffer.data(), 100, 1));
  EXPECT_TRUE(AllBytes(buffer.data(), 512, 0));
  EXPECT_EQ(counters->total(), 1u);  // the read beyond the end was not counted

  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // Sectors 90..109 are clipped to 90..99, and the read still succeeds; the ten sectors beyond the
  // end are zeroed and counted neither as read nor as a call, so the sector total is 1 + 10 = 11.
  EXPECT_TRUE(ReadSectors(device, buffer.data(), 90, 20));  // shortened to 10
  EXPECT_TRUE(SectorsHold(buffer, 90, 0, 10));
  EXPECT_TRUE(AllBytes(buffer.data() + 10 * 512, 10 * 512, 0));
  EXPECT_EQ(counters->total(), 2u);
  EXPECT_EQ(counters->sectorsRead(), 11u);
}

TEST(SectorReader, EachJobCountsAllItsOwnReadsAndNoOthers) {
  // A scan and a save read the same device side by side, each through its
  // own handle; a parser reads through a plain one.
  auto source = std::make_shared<PatternSource>(20000);
  source->FailSectors(19000, 1);
  const auto scan = std::make_shared<ReadCounters>();
  const auto save = std::make_shared<ReadCounters>();
  const DeviceHandle scanning = CountedDevice(source, 19999, scan);
  const DeviceHandle saving = CountedDevice(source, 19999, save);
  const DeviceHandle parsing = OpenSource(source, "device", 19999);
  std::vector<uint8_t> buffer(kChunkSectors * 512);

  EXPECT_TRUE(ReadSectors(scanning, buffer.data(), 0, kChunkSectors));
  // The clipped read covers 16384..19999; its first piece 16384..18431 succeeds and its second
  // piece, which holds sector 19000, fails, so this call adds 2048 sectors and one failure.
  EXPECT_FALSE(ReadSectors(scanning, buffer.data(), 16384, kChunkSectors));  // shortened to 3616, fails in it
  // Copies share their handle's counters, so this read counts for save.
  const DeviceHandle copy = saving;  // copies count for the same job
  EXPECT_TRUE(ReadSectors(copy, buffer.data(), 0, kChunkSectors));
  EXPECT_TRUE(ReadSectors(saving, buffer.data(), 100, 3));
  // A handle without counters adds to neither job.
  EXPECT_TRUE(ReadSectors(parsing, buffer.data(), 0, 1));

  // The counters count ReadSectors calls rather than pieces.
  EXPECT_EQ(scan->total(), 2u);
  EXPECT_EQ(scan->failed(), 1u);
  EXPECT_EQ(scan->sectorsRead(), kChunkSectors + 2048u);  // the failing piece brought nothing
  EXPECT_EQ(save->total(), 2u);
  EXPECT_EQ(save->failed(), 0u);
  EXPECT_EQ(save->sectorsRead(), kChunkSectors + 3u);
}

TEST(SectorReader, AFailedPieceKeepsWhatCameBeforeAndZerosTheRest) {
  auto source = std::make_shared<PatternSource>(100000);
  // Pieces run 0..2047, 2048..4095 and 4096..6143, so sector 5000 is in the third.
  source->FailSectors(5000, 1);  // in the third 1 MiB piece of a read from 0
  const auto counters = std::make_shared<ReadCounters>();
  const DeviceHandle device = CountedDevice(source, 99999, counters);

  std::vector<uint8_t> buffer(kChunkSectors * 512, 0xEE);
  // The result tests false, and its sectorsRead of 4096 covers the two pieces that succeeded;
  // sourceEnded stays false because the source failed rather than ended.
  const ReadResult result = ReadSectors(device, buffer.data(), 0, kChunkSectors);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.sectorsRead, 4096u);
  EXPECT_FALSE(result.sourceEnded);
  EXPECT_TRUE(SectorsHold(buffer, 0, 0, 4096));
  EXPECT_TRUE(AllBytes(buffer.data() + 4096 * 512, (kChunkSectors - 4096) * 512, 0));
  EXPECT_EQ(source->Reads().size(), 3u);  // stops at the failing piece
  EXPECT_EQ(counters->failed(), 1u);
  EXPECT_EQ(counters->total(), 1u);
  EXPECT_EQ(counters->sectorsRead(), 4096u);

  // The in-place form behaves the same.
  platform::IoBuffer chunk(kChunkSectors * 512);
  std::fill_n(chunk.data(), chunk.size(), 0xEE);
  EXPECT_FALSE(ReadSectors(device, chunk, 0, kChunkSectors));
  EXPECT_TRUE(AllBytes(chunk.data() + 4096 * 512, (kChunkSectors - 4096) * 512, 0));
  EXPECT_EQ(chunk.data()[4095 * 512], PatternByte(4095));
}

// The source is shorter than the device: reads reach real data up to byte 3000 * 512 + 100 and
// nothing after it.
TEST(SectorReader, ASourceThatEndsEarlyIsToldApartFromAFailedRead) {
  // 3000 sectors and 100 bytes, opened as 10000 sectors: a file truncated
  // after it was opened.
  std::vector<uint8_t> bytes(3000 * 512 + 100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = PatternByte(i / 512);
  const auto counters = std::make_shared<ReadCounters>();
  const DeviceHandle device = CountedDevice(std::make_shared<test::MemorySource>(bytes), 9999, counters);

  platform::IoBuffer chunk(4096 * 512);
  std::fill_n(chunk.data(), chunk.size(), 0xEE);
  // The source ends partway through this read, which is reported as sourceEnded instead of as a
  // failure.
  const ReadResult result = ReadSectors(device, chunk, 0, 4096);
  EXPECT_FALSE(result);
  EXPECT_TRUE(result.sourceEnded);
  EXPECT_EQ(result.sectorsRead, 3000u);  // the short piece's whole sectors are kept
  EXPECT_EQ(chunk.data()[2999 * 512 + 511], PatternByte(2999));
  EXPECT_TRUE(AllBytes(chunk.data() + 3000 * 512, (4096 - 3000) * 512, 0));  // the 100 bytes too

  std::vector<uint8_t> buffer(8 * 512);
  // A read that starts wholly past the source's end also reports sourceEnded; EndedAt keeps the
  // earlier end at 3000.
  EXPECT_TRUE(ReadSectors(device, buffer.data(), 5000, 8).sourceEnded);
  EXPECT_EQ(counters->total(), 2u);
  // Source ends are not counted as failed reads.
  EXPECT_EQ(counters->failed(), 0u);
  EXPECT_EQ(counters->sectorsRead(), 3000u);
  EXPECT_EQ(counters->EndedAt(), 3000u);  // the earliest end seen
}

// The stuck device uses small reads and the other uses normal pieces, which shows that the piece
// size belongs to each device.
TEST(SectorReader, DevicesReadSideBySideEachWithItsOwnReadSize) {
  auto hanging = std::make_shared<test::HangingSource>(100000, 0);
  const DeviceHandle stuck = OpenSource(hanging, "stuck", 99999);
  stuck.handle->SetSmallReads(true);
  std::thread blocked([&] {
    std::vector<uint8_t> buffer(512);
    EXPECT_TRUE(ReadSectors(stuck, buffer.data(), 0, 1));  // within its 8 s deadline
  });
  // The other device is timed only once the stuck read is known to be blocked.
  hanging->WaitUntilHung();

  // Another device reads at once, in its own piece size, while the first hangs.
  auto source = std::make_shared<PatternSource>(100000);
  const DeviceHandle other = OpenSource(source, "other", 99999);
  std::vector<uint8_t> buffer(2049 * 512);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ReadSectors(other, buffer.data(), 0, 2049));
  // Finishing well under 2 s shows that the read did not queue behind the hung one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(source->Reads().size(), 2u);  // 1 MiB and one sector, not 128 KiB pieces

  hanging->Release();
  blocked.join();
}

// With a 200 ms deadline the first piece (sectors 0..2047) arrives and the second hangs, so the
// read fails with that piece and the rest of the buffer zeroed.
TEST(SectorReader, AReadPastTheDeadlineFailsAndNeverWritesTheCallersMemoryLater) {
  auto hanging = std::make_shared<test::HangingSource>(100000, 2048);  // the second piece hangs
  const DeviceHandle device = OpenSource(hanging, "hanging", 99999);
  device.handle->SetReadDeadline(std::chrono::milliseconds(200));

  std::vector<uint8_t> buffer(4096 * 512);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadSectors(device, buffer.data(), 0, 4096));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(SectorsHold(buffer, 0, 0, 2048));
  EXPECT_TRUE(AllBytes(buffer.data() + 2048 * 512, 2048 * 512, 0));

  // The caller reuses its buffer; the read completes late.
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  hanging->Release();
  hanging->WaitUntilWritten();
  // The pause gives a late copy time to reach the buffer before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The late completion left the caller's refilled buffer untouched.
  EXPECT_TRUE(AllBytes(buffer.data(), buffer.size(), 0xAA));

  // The next read of the device is served by a fresh worker.
  std::vector<uint8_t> sector(512);
  // Once released, the same device reads normally, and so does a device opened afresh.
  EXPECT_TRUE(ReadSectors(device, sector.data(), 9000, 1));
  EXPECT_TRUE(SectorsHold(sector, 9000, 0, 1));
  auto healthy = std::make_shared<PatternSource>(100);
  std::vector<uint8_t> small(512);
  EXPECT_TRUE(ReadSectors(OpenSource(healthy, "healthy", 99), small.data(), 7, 1));
  EXPECT_TRUE(SectorsHold(small, 7, 0, 1));
}

// Each of the first four reads overruns the 100 ms deadline and leaves a worker blocked.
TEST(SectorReader, AHungDeviceStopsTakingReadsWithoutHoldingUpOthers) {
  auto hanging = std::make_shared<test::HangingSource>(100000, 0);
  const DeviceHandle stuck = OpenSource(hanging, "stuck", 99999);
  stuck.handle->SetReadDeadline(std::chrono::milliseconds(100));
  std::vector<uint8_t> sector(512);
  for (int i = 0; i < 4; ++i) {
    const ReadResult overran = ReadSectors(stuck, sector.data(), 0, 1);  // each leaves a worker blocked
    EXPECT_FALSE(overran.whole);
    EXPECT_FALSE(overran.deviceHung);  // the read was asked and ran out of time: a failed read
  }

  // Taken as hung: even a sound sector fails at once, never asked of the
  // source, and says so: the sector is not known to be bad.
  const ReadResult refused = ReadSectors(stuck, sector.data(), 500, 1);
  // The refused read fails like the overruns, but deviceHung tells the caller the device was not
  // asked, so the sector is not known to be bad.
  EXPECT_FALSE(refused.whole);
  EXPECT_TRUE(refused.deviceHung);
  EXPECT_TRUE(hanging->Reads().empty());
  // Another device reads as before.
  auto other = std::make_shared<PatternSource>(100);
  EXPECT_TRUE(ReadSectors(OpenSource(other, "other", 99), sector.data(), 7, 1));
  EXPECT_TRUE(SectorsHold(sector, 7, 0, 1));

  // Releasing and waiting for the write lets the blocked workers finish before the test ends.
  hanging->Release();
  hanging->WaitUntilWritten();
}

// The hang at sector 3000 falls in the second 1 MiB piece, so the deadline passes with sectors
// 0..2047 read.
TEST(SectorReader, AnOverrunInPlaceMovesTheBufferToFreshMemory) {
  auto hanging = std::make_shared<test::HangingSource>(100000, 3000);
  const DeviceHandle device = OpenSource(hanging, "hanging", 99999);
  device.handle->SetReadDeadline(std::chrono::milliseconds(200));

  platform::IoBuffer chunk(kChunkSectors * 512);
  const std::shared_ptr<uint8_t[]> before = chunk.storage();
  EXPECT_FALSE(ReadSectors(device, chunk, 0, kChunkSectors));
  EXPECT_NE(chunk.storage(), before);  // the late read keeps the old memory
  // The new storage still holds the sectors read before the overrun, with the rest zeroed.
  EXPECT_EQ(chunk.data()[2047 * 512], PatternByte(2047));
  EXPECT_TRUE(AllBytes(chunk.data() + 2048 * 512, (kChunkSectors - 2048) * 512, 0));

  std::fill_n(chunk.data(), chunk.size(), 0xAA);
  hanging->Release();
  hanging->WaitUntilWritten();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After the late read completes, the chunk's new memory still holds what the caller wrote.
  EXPECT_TRUE(AllBytes(chunk.data(), chunk.size(), 0xAA));
}

// A sparse 1 GiB image has 2^30 / 512 = 2097152 sectors, so its last sector is 2097151.
TEST(OpenByPath, SizesAnImageAndRefusesWhatCannotBeRead) {
  test::TempDir dir;
  const auto image = dir / "one-gib.img";
  {
    const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
    ::close(fd);
  }
  auto device = OpenByPath(image.string());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->byteSize, 1ULL << 30);
  EXPECT_EQ(device->lastSector, 2097151u);

  test::WriteFile(dir / "empty.img", {});
  auto empty = OpenByPath((dir / "empty.img").string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->lastSector, UINT64_MAX);  // size unknown: nothing refused up front

  std::string error;
  // A missing file reports the system error text, and a directory is refused with its own message.
  EXPECT_FALSE(OpenByPath((dir / "missing.img").string(), &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(OpenByPath(dir.path().string(), &error));
  EXPECT_EQ(error, "is a directory");
}

// A device at first sector 16 with 8 sectors ends at 16 + 8 - 1 = 23.
TEST(OpenDevice, LimitsReadsToTheDevicesSectors) {
  test::TempDir dir;
  test::WriteFile(dir / "disk.img", std::vector<uint8_t>(64 * 512, 0x11));
  DiskInfo disk;
  disk.openPath = (dir / "disk.img").string();
  disk.displayName = "disk";
  disk.firstSector = 16;
  disk.sectorCount = 8;
  auto device = OpenDevice(disk);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "disk");
  EXPECT_EQ(device->lastSector, 23u);

  disk.sectorCount = 1ULL << 48;  // a device of unknown size
  // A count of 2^48 is taken as an unknown size: lastSector becomes 2^48 itself, not 16 + 2^48 -
  // 1.
  EXPECT_EQ(OpenDevice(disk)->lastSector, 1ULL << 48);
}

// Small reads apply only to removable media whose whole disk has fewer than 0x1400000000 sectors;
// one below that boundary is small, and the boundary itself is not.
TEST(OpenDevice, ReadsSmallRemovableMediaInSmallPieces) {
  test::TempDir dir;
  test::WriteFile(dir / "disk.img", std::vector<uint8_t>(64 * 512, 0x11));
  struct Case {
    int32_t removable;
    uint64_t diskSectorCount;
    bool small;
  };
  const Case cases[] = {
      {1, 64, true},
      {1, 0x1400000000ULL - 1, true},
      {1, 0x1400000000ULL, false},
      {0, 64, false},
  };
  for (const Case& c : cases) {
    DiskInfo disk;
    disk.openPath = (dir / "disk.img").string();
    disk.sectorCount = 64;
    disk.removable = c.removable;
    disk.diskSectorCount = c.diskSectorCount;
    // OpenPartition follows the same rule from the PartInfo fields, where removable is unsigned.
    EXPECT_EQ(OpenDevice(disk)->handle->smallReads(), c.small) << c.removable << " " << c.diskSectorCount;
    PartInfo part;
    part.openPath = disk.openPath;
    part.sectorCount = 64;
    part.removable = static_cast<uint32_t>(c.removable);
    part.diskSectorCount = c.diskSectorCount;
    EXPECT_EQ(OpenPartition(part)->handle->smallReads(), c.small) << c.removable << " " << c.diskSectorCount;
  }
}

}  // namespace
}  // namespace vorsa
