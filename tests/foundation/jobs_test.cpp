/*
 * Tests the event queue and job control between a worker and its front end. EventQueue wakes the
 * front end once until drained. It keeps only the latest progress and file count and drops
 * informational events past its bound, counting them in one EventsLost. JobControl lets a worker
 * block on a question or a pause, ends once with a final outcome, and charges tracked allocations
 * made inside a JobScope to the job.
 */
#include "foundation/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorsa {
namespace {

using std::chrono::milliseconds;

// Counts wake-ups and remembers the queue named; atomics because Post may run on a worker thread.
class CountingFrontEnd final : public FrontEnd {
 public:
  void EventsWaiting(QueueId queue) override {
    ++wakes;
    last = queue;
  }
  std::atomic<int> wakes{0};
  std::atomic<QueueId> last{0};
};

// Reduces events to their names so whole sequences can be compared in order.
std::vector<std::string> Names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& event : events) names.push_back(EventName(event));
  return names;
}

// Sets only the sector figure, so a test can tell which of two merged progress events survived.
ProgressChanged ProgressAt(uint64_t sectors) {
  ProgressChanged changed;
  changed.progress.deepScan.sectorsDone = sectors;
  return changed;
}

// A slow front end loses intermediate figures and, past the queue's bound,
// informational events, but never an outcome, a question or the end.
TEST(EventQueue, KeepsTheLatestStateCountsWhatItDropsAndNeverDropsOutcomes) {
  CountingFrontEnd frontEnd;
  // Bound of two, so the second CatalogueAdded below is past it and gets dropped.
  EventQueue queue(&frontEnd, 2);
  queue.Post(ProgressAt(1));
  queue.Post(FilesFound{3, 10, true});
  queue.Post(PartitionFound{});
  queue.Post(ProgressAt(2));
  queue.Post(CatalogueAdded{4});
  queue.Post(CatalogueAdded{5});  // past the bound of two
  queue.Post(ThumbnailReady{});
  queue.Post(FileSaved{});
  queue.Post(FilesFound{3, 12, false});
  queue.Post(QuestionAsked{1, QuestionKind::SaveScan});
  queue.Post(JobFinished{});
  // Eleven posts bring one wake, because nothing was taken in between.
  EXPECT_EQ(frontEnd.wakes, 1) << "woken once until drained";
  EXPECT_EQ(frontEnd.last, queue.id());

  const std::vector<Event> events = queue.TakeAll();
  EXPECT_EQ(Names(events), (std::vector<std::string>{"ProgressChanged", "FilesFound", "PartitionFound", "CatalogueAdded",
                                                     "EventsLost", "FileSaved", "QuestionAsked", "JobFinished"}));
  // The merged progress keeps its first place but carries the later figure, 2.
  EXPECT_EQ(std::get<ProgressChanged>(events[0]).progress.deepScan.sectorsDone, 2u);
  const auto& found = std::get<FilesFound>(events[1]);
  EXPECT_EQ(found.files, 12u);
  EXPECT_TRUE(found.first) << "a newer count keeps that the first files came";
  // Two were dropped: CatalogueAdded 5 and ThumbnailReady; outcomes, the question and the end were
  // kept.
  EXPECT_EQ(std::get<EventsLost>(events[4]).count, 2u);

  queue.Post(CatalogueAdded{6});
  EXPECT_EQ(frontEnd.wakes, 2) << "woken again after the drain";
  EXPECT_EQ(Names(queue.TakeAll()), std::vector<std::string>{"CatalogueAdded"});
}

// The only waits of a job on its front end: a question and a pause. An
// answer, a resume or a cancel each ends them.
TEST(JobControl, AQuestionWaitsForItsAnswerAndACancelEndsTheWait) {
  struct Case {
    const char* what;
    std::optional<bool> answer;  // none: the job is cancelled instead
    bool expected;
  };
  // Each case runs a worker blocked in Ask and ends the wait by a yes, a no or a cancel.
  for (const Case& c : {Case{"yes", true, true}, Case{"no", false, false}, Case{"cancel", std::nullopt, false}}) {
    JobControl job(JobKind::Save, nullptr);
    std::atomic<int> result{-1};
    // Ask blocks this worker until the matching answer or a cancel arrives.
    std::thread worker([&] { result = job.Ask(QuestionKind::OverwriteFile, "/target/a.jpg") ? 1 : 0; });
    std::optional<QuestionAsked> asked;
    // Polls until the question is posted, yielding so the worker can run.
    while (!asked) {
      for (const Event& event : job.TakeEvents())
        if (const auto* question = std::get_if<QuestionAsked>(&event)) asked = *question;
      std::this_thread::yield();
    }
    EXPECT_EQ(asked->path, "/target/a.jpg") << c.what;
    // A wrong id is refused and leaves the worker waiting.
    EXPECT_FALSE(job.Answer(asked->id + 1, true)) << c.what << ": not the question asked";
    if (c.answer) EXPECT_TRUE(job.Answer(asked->id, *c.answer)) << c.what;
    else job.Cancel();
    worker.join();
    EXPECT_EQ(result, c.expected ? 1 : 0) << c.what;
    // Once answered, the id is spent.
    EXPECT_FALSE(job.Answer(asked->id, true)) << c.what << ": answered already";
  }
  JobControl cancelled(JobKind::Scan, nullptr);
  cancelled.Cancel();
  // A cancelled job returns false at once and posts no question.
  EXPECT_FALSE(cancelled.Ask(QuestionKind::SaveScan)) << "a cancelled job asks nothing";
  EXPECT_TRUE(cancelled.TakeEvents().empty());
}

TEST(JobControl, APauseHoldsTheWorkerUntilResumedOrStopped) {
  for (const bool stop : {false, true}) {
    JobControl job(JobKind::Scan, nullptr);
    std::vector<bool> hooked;
    job.OnPause([&](bool paused) { hooked.push_back(paused); });
    // Paused before the worker starts, so WaitWhilePaused blocks from its first call.
    job.Pause();
    EXPECT_TRUE(job.Progress().paused);
    std::atomic<int> result{-1};
    std::thread worker([&] { result = job.WaitWhilePaused() ? 1 : 0; });
    EXPECT_EQ(result, -1) << "held while paused";
    if (stop) job.Stop();
    else job.Resume();
    worker.join();
    EXPECT_EQ(result, stop ? 0 : 1);
    // The hook sees true on pause and false only on resume; a stop ends the wait without calling
    // it with false.
    EXPECT_EQ(hooked, stop ? std::vector<bool>{true} : (std::vector<bool>{true, false}));
  }
}

TEST(JobControl, EndsOnceWithItsOutcomeAsTheLastEvent) {
  JobControl job(JobKind::Save, nullptr);
  job.Post(FileSaved{});
  // A stop request alone does not end the job; only Finish does.
  job.Stop();
  EXPECT_FALSE(job.Ended());
  job.Finish(JobFinished{});
  // The second Finish is ignored: the job ends once.
  job.Finish(JobFinished{JobOutcome::Failed});  // said once
  ASSERT_TRUE(job.Ended());
  EXPECT_TRUE(job.WaitEnded(milliseconds(0)));
  // The requested stop turns the plain JobFinished into Stopped.
  EXPECT_EQ(job.Finished()->outcome, JobOutcome::Stopped) << "a stop asked for makes it Stopped";
  const std::vector<Event> events = job.TakeEvents();
  // A progress event comes between the saved file and the end, and JobFinished is always last.
  EXPECT_EQ(Names(events), (std::vector<std::string>{"FileSaved", "ProgressChanged", "JobFinished"}));
  job.Stop();
  // A stop after the end changes nothing: the state word keeps its earlier request.
  EXPECT_EQ(job.word().Get(), RunState::StopRequested) << "a job that ended is left as it is";
}

TEST(JobControl, AnAllocationTheHeapCannotMeetFailsTheJobWithItsSize) {
  JobControl job(JobKind::Preview, nullptr);
  JobFinished finished;
  std::thread([&] {
    // Inside the scope, tracked allocations on this thread are charged to the job.
    JobScope working(job);
    try {
      TrackedBytes huge(size_t{1} << 62, 7);
    } catch (...) {
      // FailedBy turns the allocation failure into an OutOfMemory outcome that keeps the size
      // asked for.
      finished = FailedBy(std::current_exception());
    }
  }).join();
  EXPECT_EQ(finished.outcome, JobOutcome::Failed);
  EXPECT_EQ(finished.failure, JobFailure::OutOfMemory);
  EXPECT_EQ(finished.bytes, size_t{1} << 62);
}

TEST(JobControl, TrackedMemoryIsChargedToTheJobThatTookItUntilFreed) {
  JobControl job(JobKind::Preview, nullptr);
  std::optional<TrackedBytes> kept;
  std::thread([&] {
    JobScope working(job);
    kept.emplace(1 << 20, 3);
  }).join();
  // One mebibyte charged after the scope's thread has finished.
  EXPECT_EQ(job.Progress().memoryBytes, 1u << 20);
  kept.reset();  // freed by another thread: still the job's refund
  EXPECT_EQ(job.Progress().memoryBytes, 0u);
  // The peak keeps the highest charge after the refund.
  EXPECT_EQ(job.Progress().memoryPeak, 1u << 20);
}

}  // namespace
}  // namespace vorsa
