#include "foundation/status_slot.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/jobs.h"
#include "foundation/utf16.h"

namespace vorsa {
namespace {

// Records go to the job the posting thread works for, newest first, and to
// nobody from a thread that works for none.
TEST(StatusRouter, ARecordReachesTheJobOfItsThreadAndTheNewestReplacesTheOneWaiting) {
  JobControl job(JobKind::Scan, nullptr);
  JobControl other(JobKind::Save, nullptr);
  DeepScanStatus first;
  first.sectorsDone = 1;
  DeepScanStatus second;
  second.sectorsDone = 2;
  Status().PostStatus(first);  // works for no job: dropped
  std::thread([&] {
    JobScope working(job);
    Status().PostStatus(first);
    Status().PostStepText("working", "");
    Status().PostFinalStatus(second);
  }).join();

  const std::vector<Event> events = job.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  const JobProgress& progress = std::get<ProgressChanged>(events[0]).progress;
  EXPECT_EQ(progress.latest, StatusKind::DeepScan);
  EXPECT_EQ(progress.deepScan.sectorsDone, 2u);
  EXPECT_EQ(progress.step.title, "working");  // each kind keeps its latest record
  EXPECT_EQ(job.Progress().deepScan.sectorsDone, 2u);
  EXPECT_TRUE(other.TakeEvents().empty());
}

TEST(StatusRouter, StepTextsAreCutToTheirFields) {
  JobControl job(JobKind::Scan, nullptr);
  JobScope working(job);
  Status().PostStepText(std::string(70, 'T'), std::string(200, 'a'), "é" + std::string(200, 'b'));
  const StepTextStatus step = job.Progress().step;
  EXPECT_EQ(step.title.size(), 63u);
  EXPECT_EQ(step.line1.size(), 127u);
  EXPECT_EQ(step.line2, "é" + std::string(126, 'b'));
}

TEST(TruncateToUtf16Units, NeverSplitsACharacter) {
  EXPECT_EQ(TruncateToUtf16Units("日本語", 2), "日本");
  EXPECT_EQ(TruncateToUtf16Units("a😀", 2), "a");  // the emoji needs two units
  EXPECT_EQ(TruncateToUtf16Units("a😀", 3), "a😀");
}

}  // namespace
}  // namespace vorsa
