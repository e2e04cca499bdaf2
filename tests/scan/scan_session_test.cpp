/*
 * Tests ScanSession end to end on image files filled with one byte value. Each test builds hooks
 * around the shared CountingProcessor, starts a scan, follows its job with a recorder and waits
 * for it. It then checks how many chunks were processed, the final run state, the phase and
 * outcome events, and which hooks ran. The fixture's processor_ and handFoundInfo_ outlive each
 * session, so looping tests reset processor_.chunks themselves. Tests that need time to pass hand
 * the session a clock through its third constructor argument; that clock reads an atomic the test
 * advances.
 */
#include "scan/scan_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/events.h"
#include "foundation/live_threads.h"
#include "foundation/texts.h"
#include "tests/layout/sectors.h"
#include "tests/support/job_recorder.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using std::chrono::milliseconds;
// Image sizes are whole multiples of this chunk size, so a test of N chunks expects exactly N
// chunk calls.
constexpr uint64_t kChunk = kChunkSectors;

using Recorder = test::JobRecorder;

// The events that tell a front end what became of the scan, without its
// figures.
std::vector<std::string> Story(const Recorder& recorder) {
  std::vector<std::string> story;
  for (const Event& event : recorder.events) {
    if (std::holds_alternative<ProgressChanged>(event)) continue;
    // Phase changes are named by phase and the job's end by its outcome; every other event is kept
    // under its own name, so an unexpected event also breaks the comparison.
    if (const auto* phase = std::get_if<ScanPhaseChanged>(&event)) story.push_back(ScanPhaseName(phase->phase));
    else if (const auto* end = std::get_if<JobFinished>(&event)) story.push_back(JobOutcomeName(end->outcome));
    else story.push_back(EventName(event));
  }
  return story;
}

// Counts chunks; can run a step of the test's own on a chosen chunk.
class CountingProcessor : public ChunkProcessor {
 public:
  // fetch_add returns the count before the increment, so n is the zero-based order in which chunks
  // reach the processor, not the chunk's sector. Each chunk adds one file hit, so fileHits ends
  // equal to the number of chunks: 5 for a 5-chunk image.
  void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override {
    const uint64_t n = chunks.fetch_add(1);
    status.fileHits += 1;
    if (onChunk) onChunk(n, chunk);
  }
  // Atomic because the test thread reads it while the scan's processing still calls ProcessChunk.
  std::atomic<uint64_t> chunks{0};
  std::function<void(uint64_t, const ChunkData&)> onChunk;
};

class ScanSessionTest : public ::testing::Test {
 protected:

  // Writes chunks * kChunk sectors of 512 bytes each, all 0x5A. Both the scanned range and the
  // disk size are set to that sector count, so the image is scanned whole.
  DiskInfo Image(uint64_t chunks) {
    const auto path = dir_ / ("disk" + std::to_string(chunks) + ".img");
    test::WriteFile(path, std::vector<uint8_t>(chunks * kChunk * 512, 0x5A));
    DiskInfo device;
    device.deviceKind = DeviceKind::Image;
    device.openPath = path.string();
    device.sectorCount = device.diskSectorCount = chunks * kChunk;
    return device;
  }

  // The handFoundInfo hook only raises a flag, which is how tests tell whether the results step
  // ran.
  ScanHooks Hooks() {
    ScanHooks hooks;
    hooks.processors.fileScan = {&processor_};
    hooks.handFoundInfo = [this](ScanState&) { handFoundInfo_ = true; };
    return hooks;
  }

  test::TempDir dir_;
  Recorder recorder_;
  CountingProcessor processor_;
  std::atomic<bool> handFoundInfo_{false};
};

TEST_F(ScanSessionTest, ANormalEndGoesThroughEveryPhaseAndBuildsResults) {
  ScanSession session(Hooks());
  const ScanStart start = session.StartScan(Image(5), RecoveryMode::LostPartition);
  ASSERT_TRUE(start);
  ASSERT_TRUE(recorder_.Follow(start.job));
  session.Wait();
  EXPECT_EQ(processor_.chunks, 5u);
  EXPECT_EQ(start.job.state(), RunState::Finished);
  EXPECT_TRUE(session.scanCompleted());
  EXPECT_TRUE(handFoundInfo_);
  // A completed scan passes through scanning, building results and post-processing before ending.
  EXPECT_EQ(Story(recorder_), (std::vector<std::string>{"scanning", "building results",
                                                        "post-processing", "ended", "completed"}));
  EXPECT_EQ(session.device().recoveryMode, RecoveryMode::DeepScan);  // images are always deep scanned
  // Zero after Wait means no thread started by the scan is still alive.
  EXPECT_EQ(LiveThreads().load(), 0u);

  // The last figures of the scan reached the front end.
  const auto progress = recorder_.All<ProgressChanged>();
  ASSERT_FALSE(progress.empty());
  // The last progress event carries the final figures: 5 chunks give 5 * kChunk sectors done, 5
  // file hits and 5 reads, one read per chunk.
  const DeepScanStatus& status = progress.back().progress.deepScan;
  EXPECT_EQ(status.sectorsDone, 5 * kChunk);
  EXPECT_EQ(status.fileHits, 5u);
  EXPECT_EQ(progress.back().progress.readsTotal, 5u);
}

// Mode 2 reads only the chunks with free clusters; without them it must not
// read nothing and end as if it had found everything.
TEST_F(ScanSessionTest, AVolumeWhoseFreeSpaceIsUnknownIsSweptAndTheUserTold) {
  // The image file is reused as an NTFS volume; only the kind and the file system change.
  DiskInfo volume = Image(4);
  volume.deviceKind = DeviceKind::Volume;
  volume.fsKind = FsKind::Ntfs;
  // A real boot sector: the volume's geometry is usable, so mode 2 is kept.
  const std::vector<uint8_t> boot = test::MadeSectors("ntfs");
  std::copy_n(boot.begin(), volume.bootSector.size(), volume.bootSector.begin());
  // With a known plan the free space lies in one chunk at kChunk, so one chunk and kChunk sectors
  // are scanned. Without a plan all 4 chunks are read and one FreeSpaceUnknown event is posted.
  for (const bool known : {true, false}) {
    ScanHooks hooks = Hooks();
    hooks.sources.freeSpace = [&](const DiskInfo&, const ScanTask&) {
      return known ? std::optional(FreeSpacePlan{{kChunk}, {}}) : std::nullopt;
    };
    // processor_ is shared by both iterations, so its count starts again from zero.
    processor_.chunks = 0;
    Recorder recorder;
    ScanSession session(std::move(hooks));
    const ScanStart start = session.StartScan(volume, RecoveryMode::DeletedFiles);
    ASSERT_TRUE(start);
    ASSERT_TRUE(recorder.Follow(start.job));
    session.Wait();
    EXPECT_EQ(session.device().recoveryMode, RecoveryMode::DeletedFiles);
    EXPECT_EQ(processor_.chunks, known ? 1u : 4u);
    EXPECT_EQ(session.LastStatus().totalSectors, (known ? 1 : 4) * kChunk);
    EXPECT_EQ(recorder.Count<FreeSpaceUnknown>(), known ? 0u : 1u);
  }
}

// A clone writer that writes nothing: it records what the session hands it.
class RecordingClone : public CloneWriter {
 public:
  void Begin(JobControl&) override { log.push_back("begin"); }
  bool WriteChunk(const ChunkData& chunk) override {
    chunks.push_back(chunk.firstSector);
    // Returns false once the chunk count reaches failAt; with failAt 2 the second write is the
    // failing one.
    return chunks.size() < failAt;
  }
  void End(JobControl& job) override {
    ScanTask& task = job.word();
    // A failed write leaves the task stopped, so End logs "end stopped" in that case.
    log.push_back(std::string("end ") + (task.Is(RunState::StopRequested) ? "stopped" : "finished"));
    // FinishUnlessStopped keeps a requested stop from being turned into a finish.
    task.FinishUnlessStopped();
  }
  std::vector<std::string> log;
  std::vector<uint64_t> chunks;
  size_t failAt = SIZE_MAX;  // the chunk whose write fails, from 1
};

TEST_F(ScanSessionTest, TheCloneEditionHandsEveryChunkToTheCloneAndBuildsNoResults) {
  struct Case {
    size_t failAt;
    size_t chunks;  // at most; a failed write stops the reader, which may have read ahead
    const char* end;
  };
  // The second case fails on chunk 2, so the clone gets two chunks and ends stopped. In both cases
  // no save question is asked, even though the offer is set to Ask and saveScan would succeed.
  for (const Case c : {Case{SIZE_MAX, 5, "end finished"}, Case{2, 2, "end stopped"}}) {
    RecordingClone clone;
    clone.failAt = c.failAt;
    ScanHooks hooks = Hooks();
    hooks.handlers.diskCloneEdition = true;
    hooks.clone = &clone;
    hooks.saveOffer = SaveOffer::Ask;
    hooks.saveScan = [](ScanState&) { return true; };
    ScanSession session(std::move(hooks));
    const ScanStart start = session.StartScan(Image(5), RecoveryMode::DeepScan);
    ASSERT_TRUE(start);
    EXPECT_EQ(start.job.kind(), JobKind::Clone);
    Recorder recorder;
    ASSERT_TRUE(recorder.Follow(start.job));
    session.Wait();
    EXPECT_EQ(clone.log, (std::vector<std::string>{"begin", c.end}));
    ASSERT_EQ(clone.chunks.size(), c.chunks);
    for (size_t i = 0; i < clone.chunks.size(); ++i) EXPECT_EQ(clone.chunks[i], i * kChunk);  // in order
    EXPECT_EQ(processor_.chunks, 0u);  // the file scan never ran
    EXPECT_FALSE(handFoundInfo_);      // no results
    EXPECT_EQ(recorder.Count<QuestionAsked>(), 0u);  // no save offer
    EXPECT_EQ(LiveThreads().load(), 0u);
  }
}

// n == 3 is the fourth and last chunk of a 4-chunk image. The stop still skips building results:
// handFoundInfo never runs, and the story goes straight from scanning to ended.
TEST_F(ScanSessionTest, StopAtTheLastChunkEndsWithoutResults) {
  ScanSession session(Hooks());
  processor_.onChunk = [&](uint64_t n, const ChunkData&) {
    if (n == 3) session.job().Stop();
  };
  const ScanStart start = session.StartScan(Image(4), RecoveryMode::DeepScan);
  ASSERT_TRUE(start);
  ASSERT_TRUE(recorder_.Follow(start.job));
  session.Wait();
  EXPECT_EQ(start.job.state(), RunState::StopRequested);
  EXPECT_FALSE(session.scanCompleted());
  EXPECT_FALSE(handFoundInfo_);
  EXPECT_EQ(Story(recorder_), (std::vector<std::string>{"scanning", "ended", "stopped"}));
}

// The stop comes from inside the results hook itself. After that, finishing must not replace
// StopRequested or the Stopped outcome.
TEST_F(ScanSessionTest, AStopDuringPostProcessingIsKept) {
  bool stopped = false;
  ScanHooks stopping = Hooks();
  stopping.handFoundInfo = [&](ScanState& scan) {
    scan.job->Stop();
    stopped = true;
  };
  ScanSession stoppedSession(stopping);
  const ScanStart start = stoppedSession.StartScan(Image(2), RecoveryMode::DeepScan);
  ASSERT_TRUE(start);
  ASSERT_TRUE(recorder_.Follow(start.job));
  stoppedSession.Wait();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(start.job.state(), RunState::StopRequested);
  EXPECT_EQ(start.job.Finished()->outcome, JobOutcome::Stopped);
}

TEST_F(ScanSessionTest, PauseHoldsTheReaderAndResumeLetsItFinish) {
  ScanSession session(Hooks());
  std::atomic<bool> paused{false};
  processor_.onChunk = [&](uint64_t n, const ChunkData&) {
    if (n == 0) {
      session.job().Pause();
      paused = true;
    }
  };
  // More chunks than the ring holds, so the reader must wait for the pause to end.
  const ScanStart start = session.StartScan(Image(12), RecoveryMode::DeepScan);
  ASSERT_TRUE(start);
  while (!paused) std::this_thread::sleep_for(milliseconds(5));
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_LT(processor_.chunks, 12u);
  EXPECT_EQ(start.job.state(), RunState::Paused);
  EXPECT_TRUE(start.job.Progress().paused);
  start.job.Resume();
  ASSERT_TRUE(recorder_.Follow(start.job));
  session.Wait();
  EXPECT_EQ(processor_.chunks, 12u);
  EXPECT_EQ(start.job.state(), RunState::Finished);
}

TEST_F(ScanSessionTest, RefusesWhileItsLastScanRunsAndDevicesWithoutSize) {
  ScanSession session(Hooks());
  DiskInfo empty = Image(1);
  empty.sectorCount = empty.diskSectorCount = 0;
  EXPECT_EQ(session.StartScan(empty, RecoveryMode::DeepScan).refusal, ScanRefusal::NoSize);

  // Back to back: the second is refused while the first runs; another
  // session scans beside it.
  std::atomic<bool> secondTried{false};
  // The first scan's processor spins on its first chunk until secondTried is set, so the first
  // scan is still running during the Busy refusal and while the other session scans.
  processor_.onChunk = [&](uint64_t, const ChunkData&) {
    while (!secondTried) std::this_thread::yield();
  };
  const ScanStart first = session.StartScan(Image(3), RecoveryMode::DeepScan);
  ASSERT_TRUE(first);
  EXPECT_EQ(session.StartScan(Image(1), RecoveryMode::DeepScan).refusal, ScanRefusal::Busy);
  CountingProcessor beside;
  ScanHooks besideHooks;
  besideHooks.processors.fileScan = {&beside};
  ScanSession other(besideHooks);
  const ScanStart second = other.StartScan(Image(2), RecoveryMode::DeepScan);
  ASSERT_TRUE(second);
  EXPECT_NE(second.job.id(), first.job.id());
  ASSERT_TRUE(Recorder().Follow(second.job));
  EXPECT_EQ(beside.chunks, 2u);
  secondTried = true;
  ASSERT_TRUE(recorder_.Follow(first.job));
  session.Wait();
  EXPECT_EQ(first.job.state(), RunState::Finished);
}

// Closing the session while its scan waits for a slot, a pause or an answer
// ends the scan at once.
TEST_F(ScanSessionTest, TheDestructorCancelsEveryWait) {
  // Each pass brings the scan to one kind of wait: "pause" pauses at chunk 13. "question" advances
  // the clock by 400 seconds and stops, so the save offer asks and the loop below sees a
  // QuestionAsked event.
  for (const char* wait : {"pause", "question"}) {
    std::atomic<uint64_t> now{1000};
    ScanHooks hooks = Hooks();
    hooks.saveOffer = SaveOffer::Ask;
    hooks.saveScan = [](ScanState&) { return true; };
    std::atomic<bool> waiting{false};
    JobHandle job;
    processor_.chunks = 0;
    {
      // The third argument is the session's clock; it returns the test's now, in seconds as the
      // save-offer test's cases use them.
      ScanSession session(hooks, nullptr, [&] { return now.load(); });
      processor_.onChunk = [&](uint64_t n, const ChunkData&) {
        if (n != 13) return;
        if (std::string(wait) == "pause") {
          session.job().Pause();
          waiting = true;
        } else {
          now += 400;
          session.job().Stop();  // stopped after a long while: the save offer asks
        }
      };
      const ScanStart start = session.StartScan(Image(20), RecoveryMode::DeepScan);
      ASSERT_TRUE(start);
      job = start.job;
      // In the pause case onChunk sets waiting; in the question case the loop drains the job's
      // events until a QuestionAsked arrives.
      while (!waiting) {
        for (const Event& event : job.TakeEvents()) waiting = waiting || std::holds_alternative<QuestionAsked>(event);
        std::this_thread::yield();
      }
    }
    // The session was destroyed at the end of the block while its scan waited, and the job must
    // have ended anyway without completing.
    ASSERT_TRUE(job.Ended()) << wait;
    EXPECT_NE(job.Finished()->outcome, JobOutcome::Completed) << wait;
  }
}

TEST_F(ScanSessionTest, OffersToSaveALongScanOnlyOffTheScannedDevice) {
  std::atomic<uint64_t> now{1000};
  struct Case {
    uint64_t seconds;
    bool onDevice;
    bool asked;
  };
  // The threshold lies between 299 and 300 seconds of scanning. A 400-second scan is not offered
  // because the save folder would be on the scanned device.
  const Case cases[] = {{299, false, false}, {300, false, true}, {400, true, false}};
  for (const Case& c : cases) {
    Recorder recorder;
    ScanHooks hooks = Hooks();
    hooks.processors.fileScan.clear();
    hooks.handFoundInfo = nullptr;
    int saved = 0;
    hooks.saveScan = [&](ScanState& scan) {
      saved = static_cast<int>(scan.scheduler.bitmap().CountIn(ChunkState::Processed));
      return true;
    };
    hooks.saveOffer = SaveOffer::Ask;
    hooks.saveFolderOnDevice = [&](const DiskInfo&) { return c.onDevice; };
    CountingProcessor stopper;
    // onChunk needs the session, which exists only after the hooks are copied into it, so it
    // reaches the session through this pointer.
    ScanSession* running = nullptr;
    stopper.onChunk = [&](uint64_t n, const ChunkData&) {
      if (n == 13) {
        // Stopping at n == 13 leaves chunks 0 to 13 processed, which is the 14 that saveScan
        // counts when the offer is accepted.
        now += c.seconds;
        running->job().Stop();
      }
    };
    hooks.processors.fileScan = {&stopper};
    ScanSession session(hooks, nullptr, [&] { return now.load(); });
    running = &session;
    const ScanStart start = session.StartScan(Image(20), RecoveryMode::DeepScan);
    ASSERT_TRUE(start);
    ASSERT_TRUE(recorder.Follow(start.job, true));
    session.Wait();
    EXPECT_EQ(recorder.Count<QuestionAsked>(), c.asked ? 1u : 0u) << c.seconds;
    EXPECT_EQ(saved, c.asked ? 14 : 0) << c.seconds;  // 14 chunks of 8 MiB are worth saving
  }
}

}  // namespace
}  // namespace vorsa
