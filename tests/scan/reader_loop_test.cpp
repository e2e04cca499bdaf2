#include "scan/reader_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "foundation/events.h"
#include "foundation/texts.h"
#include "tests/support/fake_sources.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using std::chrono::milliseconds;
constexpr uint64_t kChunk = kChunkSectors;

// What the reader told, as a front end shows it.
class Told final : public EventSink {
 public:
  void Post(Event event) override {
    if (const auto* errors = std::get_if<ReadErrorsFound>(&event))
      lines_.push_back("message " + *ReadErrorReport(errors->failed, errors->total, errors->onRemovableBus));
    else if (const auto* ended = std::get_if<SourceEnded>(&event))
      lines_.push_back("message " + SourceEndedReport(ended->endedAt, ended->endSector));
    else if (const auto* open = std::get_if<DeviceOpenFailed>(&event))
      lines_.push_back("message " + FormatText(GetText("OpenDevFailed"), {std::string_view(open->path),
                                                                           std::string_view(open->error)}));
    else
      lines_.push_back(EventName(event));
  }
  const std::vector<std::string>& log() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

class ReaderLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTexts({{"ScanEncountErr", "%u chunk reads failed (%s)"},
                  {"MaybeUsbPoorContact", "Check the cable."},
                  {"SourceEnded", "Ended at %u, not %u."}});
  }
  void TearDown() override {
    InstallTexts({});
    InstallEventSink(nullptr);
  }
};

TEST_F(ReaderLoopTest, ReportsReadErrorsFromFivePercentOn) {
  struct Case {
    uint32_t failed, total;
    bool onRemovableBus;
    std::optional<std::string> report;
  };
  const Case cases[] = {
      {20, 400, false, "20 chunk reads failed (160.00(MB))"},
      {19, 400, false, std::nullopt},
      {0, 0, true, std::nullopt},
      {1, 1, true, "1 chunk reads failed (8.00(MB))\nCheck the cable."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadErrorReport(c.failed, c.total, c.onRemovableBus), c.report) << c.failed << "/" << c.total;
}

TEST_F(ReaderLoopTest, OnlyDevicesOnARemovableBusAreToldToCheckTheirCable) {
  struct Case {
    DeviceKind kind;
    int32_t removable;
    bool advice;
  };
  const Case cases[] = {
      {DeviceKind::Disk, 1, true},
      {DeviceKind::Volume, 1, true},
      {DeviceKind::Disk, 0, false},
      {DeviceKind::Image, 1, false},  // an image below 135 GiB counts as removable media
      {DeviceKind::Folder, 1, false},
  };
  for (const Case& c : cases) {
    DiskInfo device;
    device.deviceKind = c.kind;
    device.removable = c.removable;
    EXPECT_EQ(OnRemovableBus(device), c.advice) << static_cast<int>(c.kind) << " " << c.removable;
  }
}

// A handler that takes every chunk, remembers it and marks it processed.
struct CountingHandler {
  std::vector<uint64_t> sectors;
  std::vector<bool> results;
  std::vector<uint8_t> firstBytes;

  void Run(ScanTask& task, ChunkRing& ring, ScanScheduler& scheduler) {
    while (!task.Is(RunState::StopRequested)) {
      if (auto chunk = ring.Front(milliseconds(100))) {
        sectors.push_back(chunk->FirstSector());
        results.push_back(chunk->ReadOk());
        firstBytes.push_back(chunk->bytes()[0]);
        scheduler.MarkProcessed(chunk->FirstSector());
        ring.Pop();
      } else if (ring.WritingClosed() && ring.Count() == 0) {
        return;
      }
    }
  }
};

DiskInfo Device(uint64_t sectors) {
  DiskInfo device;
  device.sectorCount = sectors;
  device.diskSectorCount = sectors;
  device.deviceKind = DeviceKind::Image;
  device.recoveryMode = RecoveryMode::DeepScan;
  return device;
}

// The reader and a counting handler run over `source`, opened as `device`.
struct ReaderRun {
  CountingHandler handler;
  std::shared_ptr<ReadCounters> counters = std::make_shared<ReadCounters>();
  Told user;
  std::vector<std::string> events;
  ScanTask task;
  ScanScheduler scheduler;

  ReaderRun(const DiskInfo& device, std::shared_ptr<platform::BlockSource> source, const ScanSettings& settings) {
    InstallEventSink([&](uint32_t code, std::string_view text, bool) {
      events.push_back(std::to_string(code) + " " + std::string(text));
    });
    const DeviceHandle handle = OpenSource(std::move(source), "source", device.sectorCount - 1).CountingInto(counters);
    EXPECT_TRUE(scheduler.PrepareScan(device, settings, {}, nullptr));
    ChunkRing ring;
    std::thread handling([&] { handler.Run(task, ring, scheduler); });
    ReadScheduledChunks(task, handle, false, scheduler, ring, user);
    ring.CloseWriting();
    handling.join();
  }
  ReaderRun(const DiskInfo& device, std::shared_ptr<platform::BlockSource> source)
      : ReaderRun(device, std::move(source), PrepareSettings(device, device.recoveryMode, nullptr)) {}
};

TEST_F(ReaderLoopTest, AFailingChunkTravelsZeroFilledAndIsReported) {
  const DiskInfo device = Device(20 * kChunk);
  auto source = std::make_shared<test::PatternSource>(device.sectorCount);
  source->FailSectors(7 * kChunk + 5, 1);
  ReaderRun run(device, source);
  const CountingHandler& handler = run.handler;
  const std::vector<std::string>& events = run.events;
  const Told& user = run.user;

  ASSERT_EQ(handler.sectors.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(handler.sectors[i], i * kChunk);
    EXPECT_EQ(handler.results[i], i != 7) << i;
    EXPECT_EQ(handler.firstBytes[i], i == 7 ? 0 : test::PatternByte(i * kChunk)) << i;
  }
  EXPECT_EQ(run.scheduler.bitmap().CountIn(ChunkState::Processed), 20u);
  EXPECT_EQ(user.log(), std::vector<std::string>{"message 1 chunk reads failed (8.00(MB))"});
  EXPECT_EQ(events, std::vector<std::string>{"23 Disk scan error: 1 / 20"});
  EXPECT_EQ(run.task.Get(), RunState::Running);  // failed reads do not end the scan
}

TEST_F(ReaderLoopTest, AFailureInTheShortLastChunkIsCountedAndReported) {
  const DiskInfo device = Device(2 * kChunk + 3000);
  auto source = std::make_shared<test::PatternSource>(device.sectorCount);
  source->FailSectors(2 * kChunk + 2500, 1);  // in the second piece of the last chunk
  ReaderRun run(device, source);
  EXPECT_EQ(run.handler.results, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(run.counters->failed(), 1u);
  EXPECT_EQ(run.counters->total(), 3u);
  EXPECT_EQ(run.counters->sectorsRead(), 2 * kChunk + 2048);  // the piece before the failure was read
  EXPECT_EQ(run.user.log(), std::vector<std::string>{"message 1 chunk reads failed (8.00(MB))"});
  EXPECT_EQ(run.events, std::vector<std::string>{"23 Disk scan error: 1 / 3"});
}

TEST_F(ReaderLoopTest, ASourceThatShrankIsReadUpToItsEndThenTheScanStopsAndSaysWhy) {
  // Opened as 20 chunks, holding only seven and a half; a priority range
  // past the end comes first.
  const DiskInfo device = Device(20 * kChunk);
  const uint64_t end = 7 * kChunk + kChunk / 2;
  ScanSettings settings = PrepareSettings(device, device.recoveryMode, nullptr);
  settings.priorityStart = 15 * kChunk;
  settings.priorityLength = 1;
  ReaderRun run(device, std::make_shared<test::PatternSource>(end), settings);

  // Chunk 15 ended at once; every chunk below the end was still read; none past it.
  EXPECT_EQ(run.handler.sectors,
            (std::vector<uint64_t>{15 * kChunk, 0, kChunk, 2 * kChunk, 3 * kChunk, 4 * kChunk, 5 * kChunk,
                                   6 * kChunk, 7 * kChunk}));
  EXPECT_EQ(run.handler.results, (std::vector<bool>{false, true, true, true, true, true, true, true, false}));
  EXPECT_EQ(run.scheduler.bitmap().CountIn(ChunkState::Processed), 9u);  // handled before the stop
  EXPECT_EQ(run.counters->EndedAt(), end);
  EXPECT_EQ(run.counters->failed(), 0u);
  EXPECT_EQ(run.counters->sectorsRead(), end);
  EXPECT_EQ(run.user.log(), std::vector<std::string>{"message Ended at " + std::to_string(end) + ", not " +
                                                     std::to_string(20 * kChunk) + "."});
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(run.task.Get(), RunState::StopRequested);
}

TEST_F(ReaderLoopTest, StopReleasesAReaderWaitingOnAFullRing) {
  const DiskInfo device = Device(40 * kChunk);
  auto source = std::make_shared<test::PatternSource>(device.sectorCount);
  const auto counters = std::make_shared<ReadCounters>();
  const DeviceHandle handle = OpenSource(source, "pattern", device.sectorCount - 1).CountingInto(counters);
  ScanScheduler scheduler;
  ASSERT_TRUE(scheduler.PrepareScan(device, PrepareSettings(device, device.recoveryMode, nullptr), {}, nullptr));
  ChunkRing ring;
  ScanTask task;
  Told user;

  std::atomic<bool> returned{false};
  std::thread reader([&] {
    ReadScheduledChunks(task, handle, false, scheduler, ring, user);
    returned = true;
  });
  // Nobody takes chunks: the reader fills the ring and waits.
  while (ring.Count() < ChunkRing::kSlots) std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(returned);
  task.Set(RunState::StopRequested);
  reader.join();
  EXPECT_EQ(ring.Count(), ChunkRing::kSlots);
  EXPECT_EQ(counters->total(), ChunkRing::kSlots);  // the ninth chunk was never read
}

TEST_F(ReaderLoopTest, AnUnopenableDeviceIsNamedAndStillLetsTheHandlerFinish) {
  DiskInfo device = Device(4 * kChunk);
  device.openPath = "/nonexistent/vorsa/disk.img";
  ScanScheduler scheduler;
  ASSERT_TRUE(scheduler.PrepareScan(device, PrepareSettings(device, device.recoveryMode, nullptr), {}, nullptr));
  ChunkRing ring;
  ScanTask task;
  Told user;
  InstallTexts({{"OpenDevFailed", "Cannot open %s: %s."}});
  ReaderLoop(task, device, scheduler, ring, user, std::make_shared<ReadCounters>());
  EXPECT_EQ(task.Get(), RunState::StopRequested);
  EXPECT_EQ(user.log(),
            std::vector<std::string>{"message Cannot open /nonexistent/vorsa/disk.img: No such file or directory."});
  EXPECT_TRUE(ring.WritingClosed());
  EXPECT_EQ(ring.Count(), 0u);
}

TEST_F(ReaderLoopTest, AScanPausedAsTheReaderEndsStillFinishes) {
  test::TempDir dir;
  test::WriteFile(dir / "disk.img", std::vector<uint8_t>(2 * kChunk * 512, 0));
  DiskInfo device = Device(2 * kChunk);
  device.openPath = (dir / "disk.img").string();
  ScanScheduler scheduler;
  ASSERT_TRUE(scheduler.PrepareScan(device, PrepareSettings(device, device.recoveryMode, nullptr), {}, nullptr));
  while (auto chunk = scheduler.NextChunk()) scheduler.MarkProcessed(*chunk);  // nothing left to read
  ChunkRing ring;
  ScanTask task;
  task.Set(RunState::Paused);
  Told user;
  ReaderLoop(task, device, scheduler, ring, user, std::make_shared<ReadCounters>());
  EXPECT_EQ(task.Get(), RunState::Finished);
  EXPECT_TRUE(ring.WritingClosed());
}

}  // namespace
}  // namespace vorsa
