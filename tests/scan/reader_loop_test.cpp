/*
 * Runs the chunk reader against fake and real block sources while a counting handler on a second
 * thread drains the ChunkRing, the way the scan does. Told turns the events the reader posts into
 * the lines a front end would show, so tests compare messages as text. The cases cover when read
 * errors are reported, reading around bad sectors, putting chunks with a run of them last, a
 * source shorter than the device, stopping a reader blocked on a full ring, and how ReaderLoop
 * ends when it cannot open the device or when the scan is paused.
 */
#include "scan/reader_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "foundation/events.h"
#include "foundation/size_text.h"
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
  // Three event kinds become the text of their report with a message prefix; any other event is
  // logged by its name only.
  void Post(Event event) override {
    if (const auto* errors = std::get_if<ReadErrorsFound>(&event))
      lines_.push_back("message " + *ReadErrorReport(errors->failed, errors->total, errors->unreadSectors,
                                                      errors->onRemovableBus));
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
  // Gives the report formats short English texts, so the expected messages below can be written
  // out in full.
  void SetUp() override {
    InstallTexts({{"ScanEncountErr", "%u reads failed (%s)"},
                  {"MaybeUsbPoorContact", "Check the cable."},
                  {"SourceEnded", "Ended at %u, not %u."}});
  }
  void TearDown() override {
    InstallTexts({});
    // ReaderRun installs a sink that captures its own events vector, so the sink is cleared before
    // that storage is gone.
    InstallEventSink(nullptr);
  }
};

TEST_F(ReaderLoopTest, ReportsReadErrorsFromFivePercentOn) {
  struct Case {
    uint32_t failed, total;
    uint64_t unread;
    bool onRemovableBus;
    std::optional<std::string> report;
  };
  // 20 of 400 is exactly 5% and is reported, while 19 of 400 (4.75%) is reported only when sectors
  // were left unread: 4096 sectors is 2 MiB and 16384 is 8 MiB. The cable advice goes on a line of
  // its own.
  const Case cases[] = {
      {20, 400, 0, false, "20 reads failed (0(B))"},
      {19, 400, 0, false, std::nullopt},
      {19, 400, 4096, false, "19 reads failed (2.00(MB))"},  // any sector lost is told
      {0, 0, 0, true, std::nullopt},
      {1, 1, 16384, true, "1 reads failed (8.00(MB))\nCheck the cable."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadErrorReport(c.failed, c.total, c.unread, c.onRemovableBus), c.report) << c.failed << "/" << c.total;
}

TEST_F(ReaderLoopTest, OnlyDevicesOnARemovableBusAreToldToCheckTheirCable) {
  struct Case {
    DeviceKind kind;
    int32_t removable;
    bool advice;
  };
  // Only the Disk and Volume kinds with removable set get the advice.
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
  std::vector<uint32_t> unread;
  std::vector<std::vector<uint8_t>> sectorBytes;  // the first byte of every sector of each chunk

  // Loops until a stop is requested. Front waits at most 100 ms, and an empty wait ends the run
  // only once writing is closed and the ring is empty, so every chunk the reader wrote is taken.
  // Each chunk is marked processed before its slot is popped.
  void Run(ScanTask& task, ChunkRing& ring, ScanScheduler& scheduler) {
    while (!task.Is(RunState::StopRequested)) {
      if (auto chunk = ring.Front(milliseconds(100))) {
        sectors.push_back(chunk->FirstSector());
        results.push_back(chunk->ReadOk());
        firstBytes.push_back(chunk->bytes()[0]);
        unread.push_back(chunk->UnreadSectors());
        // The sizes come from SectorsRead, so a chunk delivered short keeps its short length.
        auto& bytes = sectorBytes.emplace_back(chunk->SectorsRead());
        for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = *chunk->Sector(i);
        scheduler.MarkProcessed(chunk->FirstSector());
        ring.Pop();
      } else if (ring.WritingClosed() && ring.Count() == 0) {
        return;
      }
    }
  }
};

// An image device whose disk size and device size are the same, scanned in DeepScan mode.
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

  // The constructor performs the whole run. It installs the sink, opens the source as the device's
  // sectors, prepares the schedule, reads on the calling thread while the handler drains on its
  // own thread, then closes writing and joins.
  ReaderRun(const DiskInfo& device, std::shared_ptr<platform::BlockSource> source, const ScanSettings& settings,
            const ReaderOptions& options = {}) {
    InstallEventSink([&](uint32_t code, std::string_view text, bool) {
      events.push_back(std::to_string(code) + " " + std::string(text));
    });
    // Counting reads into counters lets the tests check failed reads, totals, sectors read and
    // where the source ended.
    const DeviceHandle handle = OpenSource(std::move(source), "source", device.sectorCount - 1).CountingInto(counters);
    EXPECT_TRUE(scheduler.PrepareScan(device, settings, {}, nullptr));
    ChunkRing ring;
    // The thread holds ring and scheduler by reference, so it is joined before the local ring goes
    // out of scope.
    std::thread handling([&] { handler.Run(task, ring, scheduler); });
    ReadScheduledChunks(task, handle, false, scheduler, ring, user, options);
    // Closing writing once the reader returns is what lets the handler's drain condition become
    // true; without it the join would wait forever.
    ring.CloseWriting();
    handling.join();
  }
  // Uses the settings PrepareSettings chooses for the device's recovery mode.
  ReaderRun(const DiskInfo& device, std::shared_ptr<platform::BlockSource> source)
      : ReaderRun(device, std::move(source), PrepareSettings(device, device.recoveryMode, nullptr)) {}
};

// Bad sectors cost only themselves: the rest of their chunk is read around
// them and travels; a run of them sends its chunk to the end of the scan,
// where it is read around all the same.
TEST_F(ReaderLoopTest, BadSectorsAreReadAroundAndARunOfThemIsReadLast) {
  struct Case {
    const char* name;
    uint64_t sectors;
    std::vector<std::pair<uint64_t, uint64_t>> bad;  // first, count
    std::vector<uint64_t> order;                     // the chunks as the handler gets them
  };
  // A chunk is put last once it holds eight bad sectors in a row. In the last row, kChunk − 4 with
  // 12 puts 4 in chunk 0 and 8 in chunk 1, so only chunk 1 moves, and 9 at 4 * kChunk moves chunk
  // 4. The scattered row's runs of seven are split by the good sector kChunk + 77.
  const Case cases[] = {
      {"one bad sector", 6 * kChunk, {{3 * kChunk + 5, 1}}, {0, 1, 2, 3, 4, 5}},
      {"in the short last chunk", 2 * kChunk + 3000, {{2 * kChunk + 2500, 1}}, {0, 1, 2}},
      {"scattered, no run of eight", 4 * kChunk, {{kChunk + 70, 7}, {kChunk + 78, 7}, {kChunk + 9000, 1}}, {0, 1, 2, 3}},
      {"a run of bad sectors", 6 * kChunk, {{2 * kChunk + 4000, 300}}, {0, 1, 3, 4, 5, 2}},
      {"runs in two chunks", 6 * kChunk, {{kChunk - 4, 12}, {4 * kChunk, 9}}, {0, 2, 3, 5, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DiskInfo device = Device(c.sectors);
    auto source = std::make_shared<test::PatternSource>(device.sectorCount);
    auto isBad = [&](uint64_t sector) {
      // Unsigned subtraction wraps for sectors before run.first, so one comparison tests first <=
      // sector < first + count.
      return std::any_of(c.bad.begin(), c.bad.end(), [&](auto run) { return sector - run.first < run.second; });
    };
    uint64_t badCount = 0;
    for (auto [first, count] : c.bad) {
      source->FailSectors(first, count);
      badCount += count;
    }
    ReaderRun run(device, source);
    const CountingHandler& handler = run.handler;

    std::vector<uint64_t> expectedOrder;
    for (uint64_t chunk : c.order) expectedOrder.push_back(chunk * kChunk);
    EXPECT_EQ(handler.sectors, expectedOrder);
    uint64_t unread = 0;
    for (size_t i = 0; i < handler.sectors.size(); ++i) {
      const uint64_t first = handler.sectors[i];
      // The last chunk may be short, so its end is clamped to the device size.
      const uint64_t end = std::min(first + kChunk, c.sectors);
      ASSERT_EQ(handler.sectorBytes[i].size(), end - first) << first;
      uint32_t badHere = 0;
      for (uint64_t sector = first; sector < end; ++sector) {
        badHere += isBad(sector);
        // Bad sectors arrive as zero bytes, while every other sector keeps its pattern byte, so
        // reading around loses nothing but the bad sectors.
        ASSERT_EQ(handler.sectorBytes[i][sector - first], isBad(sector) ? 0 : test::PatternByte(sector)) << sector;
      }
      EXPECT_EQ(handler.unread[i], badHere) << first;
      // A chunk reports ReadOk only when none of its sectors failed.
      EXPECT_EQ(handler.results[i], badHere == 0) << first;
      unread += handler.unread[i];
    }
    EXPECT_EQ(unread, badCount);
    // Every chunk is processed in the end, including the ones put last.
    EXPECT_EQ(run.scheduler.bitmap().CountIn(ChunkState::Processed), c.order.size());
    // A single message covers the whole scan, however many chunks failed. Its size is badCount
    // sectors.
    ASSERT_EQ(run.user.log().size(), 1u);
    EXPECT_EQ(run.user.log()[0], FormatText("message %u reads failed (%s)", {uint64_t{run.counters->failed()},
                                            std::string_view(SizeText(badCount * kSectorSize))}));
    EXPECT_EQ(run.task.Get(), RunState::Running);  // failed reads do not end the scan
  }
}

// Without reading around (the clone's way) a failed chunk travels as far as
// its read got.
TEST_F(ReaderLoopTest, WithoutReadingAroundAFailedChunkEndsAtItsFailure) {
  const DiskInfo device = Device(3 * kChunk);
  auto source = std::make_shared<test::PatternSource>(device.sectorCount);
  // The failure lies at offset 2500 in chunk 1, inside its second 2048-sector piece, so only the
  // first piece arrives.
  source->FailSectors(kChunk + 2500, 1);
  ReaderOptions options;
  options.readAround = false;
  // With reporting off, nothing reaches the user even though a read failed.
  options.reportReadErrors = false;
  ReaderRun run(device, source, PrepareSettings(device, device.recoveryMode, nullptr), options);
  EXPECT_EQ(run.handler.results, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(run.handler.sectorBytes[1].size(), 2048u);  // the 1 MiB piece before the failure
  EXPECT_EQ(run.counters->failed(), 1u);
  EXPECT_TRUE(run.user.log().empty());
}

TEST_F(ReaderLoopTest, ASourceThatShrankIsReadUpToItsEndThenTheScanStopsAndSaysWhy) {
  // Opened as 20 chunks, holding only seven and a half; a priority range
  // past the end comes first.
  const DiskInfo device = Device(20 * kChunk);
  // The source holds 7.5 chunks, so chunk 7 is half past the end and chunks 8 to 19 lie entirely
  // beyond it.
  const uint64_t end = 7 * kChunk + kChunk / 2;
  ScanSettings settings = PrepareSettings(device, device.recoveryMode, nullptr);
  // A one-sector priority range at chunk 15 makes that chunk scheduled first, although it lies
  // past the source's end.
  settings.priorityStart = 15 * kChunk;
  settings.priorityLength = 1;
  ReaderRun run(device, std::make_shared<test::PatternSource>(end), settings);

  // Chunk 15 ended at once; every chunk below the end was still read; none past it.
  EXPECT_EQ(run.handler.sectors,
            (std::vector<uint64_t>{15 * kChunk, 0, kChunk, 2 * kChunk, 3 * kChunk, 4 * kChunk, 5 * kChunk,
                                   6 * kChunk, 7 * kChunk}));
  // Chunk 15 and the half-read chunk 7 fail, while the seven whole chunks before the end succeed.
  EXPECT_EQ(run.handler.results, (std::vector<bool>{false, true, true, true, true, true, true, true, false}));
  EXPECT_EQ(run.scheduler.bitmap().CountIn(ChunkState::Processed), 9u);  // handled before the stop
  EXPECT_EQ(run.counters->EndedAt(), end);
  EXPECT_EQ(run.counters->failed(), 0u);
  // Every sector that exists was read, and none failed: running into the end is not counted as a
  // read error.
  EXPECT_EQ(run.counters->sectorsRead(), end);
  EXPECT_EQ(run.user.log(), std::vector<std::string>{"message Ended at " + std::to_string(end) + ", not " +
                                                     std::to_string(20 * kChunk) + "."});
  // The shortened source is reported only through the user's message, not through the event sink.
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
  // The reader runs on its own thread here because nothing drains the ring, and it would block the
  // test.
  std::thread reader([&] {
    ReadScheduledChunks(task, handle, false, scheduler, ring, user);
    returned = true;
  });
  // Nobody takes chunks: the reader fills the ring and waits.
  while (ring.Count() < ChunkRing::kSlots) std::this_thread::sleep_for(milliseconds(5));
  // Waiting 300 ms after the ring fills shows the reader is blocked rather than just slow to
  // return.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(returned);
  // Requesting a stop is the only thing that releases the blocked reader, and join waits for that.
  task.Set(RunState::StopRequested);
  reader.join();
  EXPECT_EQ(ring.Count(), ChunkRing::kSlots);
  EXPECT_EQ(counters->total(), ChunkRing::kSlots);  // the ninth chunk was never read
}

TEST_F(ReaderLoopTest, AnUnopenableDeviceIsNamedAndStillLetsTheHandlerFinish) {
  DiskInfo device = Device(4 * kChunk);
  // ReaderLoop opens the device itself from openPath, unlike ReadScheduledChunks, which is handed
  // an open handle.
  device.openPath = "/nonexistent/vorsa/disk.img";
  ScanScheduler scheduler;
  ASSERT_TRUE(scheduler.PrepareScan(device, PrepareSettings(device, device.recoveryMode, nullptr), {}, nullptr));
  ChunkRing ring;
  ScanTask task;
  Told user;
  // The error part of the message is the system's text for the failed open.
  InstallTexts({{"OpenDevFailed", "Cannot open %s: %s."}});
  ReaderLoop(task, device, scheduler, ring, user, std::make_shared<ReadCounters>());
  EXPECT_EQ(task.Get(), RunState::StopRequested);
  EXPECT_EQ(user.log(),
            std::vector<std::string>{"message Cannot open /nonexistent/vorsa/disk.img: No such file or directory."});
  // Writing is closed although nothing was written, so a handler draining the ring can still
  // finish.
  EXPECT_TRUE(ring.WritingClosed());
  EXPECT_EQ(ring.Count(), 0u);
}

TEST_F(ReaderLoopTest, AScanPausedAsTheReaderEndsStillFinishes) {
  test::TempDir dir;
  // A real file of two chunks of 512-byte zero sectors, so the device opens.
  test::WriteFile(dir / "disk.img", std::vector<uint8_t>(2 * kChunk * 512, 0));
  DiskInfo device = Device(2 * kChunk);
  device.openPath = (dir / "disk.img").string();
  ScanScheduler scheduler;
  ASSERT_TRUE(scheduler.PrepareScan(device, PrepareSettings(device, device.recoveryMode, nullptr), {}, nullptr));
  while (auto chunk = scheduler.NextChunk()) scheduler.MarkProcessed(*chunk);  // nothing left to read
  ChunkRing ring;
  ScanTask task;
  // The task is already paused when the reader ends, yet it still comes out Finished.
  task.Set(RunState::Paused);
  Told user;
  ReaderLoop(task, device, scheduler, ring, user, std::make_shared<ReadCounters>());
  EXPECT_EQ(task.Get(), RunState::Finished);
  EXPECT_TRUE(ring.WritingClosed());
}

}  // namespace
}  // namespace vorsa
