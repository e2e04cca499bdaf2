// A scan, a save and previews running at once, each cancelled at a moment of
// a table, as a window that closes would: every job ends soon after its
// cancel with its end as its last event, and no file's outcome and no
// request's answer is lost. A save that asks and is never answered does not
// hold its cancel up. Also built under ThreadSanitizer (label tsan).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "device/source_info.h"
#include "recovery/preview.h"
#include "recovery/save.h"
#include "scan/scan_session.h"
#include "tests/recovery/saving_fixture.h"

namespace vorsa {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFiles = 120;
constexpr uint32_t kPreviews = 40;
constexpr uint32_t kAskedAt = 7;  // the file already in the target folder

// One job as the test's front end follows it.
struct Followed {
  JobHandle job;
  size_t moment = 0;  // cancelled once this many events were drained
  std::vector<Event> events;
  std::optional<Clock::time_point> cancelled;
  bool ended = false;

  void Drain() {
    for (Event& event : job.TakeEvents()) events.push_back(std::move(event));
  }
  template <typename T>
  size_t Count() const {
    size_t count = 0;
    for (const Event& event : events) count += std::holds_alternative<T>(event);
    return count;
  }
  size_t Answers() const { return Count<PreviewReady>() + Count<ThumbnailDone>() + Count<PreviewDropped>(); }
};

class JobsAtOnceTest : public test::SavingTest {};

TEST_F(JobsAtOnceTest, EachEndsSoonAfterItsCancelAndEveryOutcomeIsSaid) {
  std::vector<test::FileRow> rows;
  for (uint32_t i = 0; i < kFiles; ++i)
    rows.push_back({5, "f" + std::to_string(i) + ".bin", NodeKind::File, 16 + uint64_t{i} * 32, 16 * 1024});
  const uint32_t catalogue = AddCatalogue(rows);
  CheckAll();
  std::string error;
  const std::optional<DiskInfo> device = DescribeScanSource(image.string(), &error);
  ASSERT_TRUE(device) << error;

  struct Moments {
    size_t scan, save, preview;
  };
  // From all at once before anything was drained to after the save asked
  // (it waits there: it is cancelled when its question is seen) and every
  // preview was answered.
  const Moments table[] = {{0, 0, 0}, {1, 1, 1}, {2, 3, 5}, {3, 6, 17}, {5, 2, 40}, {1000, 1000, 1000}};
  for (const Moments& at : table) {
    const std::string what = std::to_string(at.scan) + "/" + std::to_string(at.save) + "/" + std::to_string(at.preview);
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(CatalogueFolder(catalogue));
    test::WriteFile(CatalogueFolder(catalogue) / ("f" + std::to_string(kAskedAt) + ".bin"), {1, 2, 3});

    ScanSession session(ScanHooks{});
    SaveJob saveJob;
    saveJob.targetFolder = target;
    SaveEnvironment environment;
    environment.saveDir = "Found";
    PreviewWorker previews(results);
    std::set<uint64_t> requests;
    for (uint32_t i = 0; i < kPreviews; ++i) {
      const PreviewRequest::Kind kind = i % 2 ? PreviewRequest::Kind::Thumbnail : PreviewRequest::Kind::Preview;
      requests.insert(previews.Request({kind, NodeRef{catalogue, 6 + i}, 16 * 1024, kNoTypeId}));
    }
    const ScanStart start = session.StartScan(*device, RecoveryMode::DeepScan);
    ASSERT_TRUE(start) << what;
    SaveRun save(results, saveJob, SaveCommand::Checked, environment);

    Followed jobs[3] = {{start.job, at.scan}, {save.job(), at.save}, {previews.job(), at.preview}};
    Followed& saving = jobs[1];
    Followed& previewing = jobs[2];
    const Clock::time_point began = Clock::now();
    while (!(jobs[0].ended && jobs[1].ended && jobs[2].ended)) {
      for (Followed& followed : jobs) {
        if (followed.ended) continue;
        followed.ended = followed.job.Ended();
        followed.Drain();
        // A front end that never answers: the save waits at its question,
        // the preview job for more requests, until cancelled.
        const bool waits = (&followed == &saving && followed.Count<QuestionAsked>() > 0) ||
                           (&followed == &previewing && followed.Answers() >= requests.size());
        if (!followed.cancelled && !followed.ended && (followed.events.size() >= followed.moment || waits)) {
          followed.job.Cancel();
          followed.cancelled = Clock::now();
        }
        if (followed.cancelled && !followed.ended) {
          ASSERT_LT(Clock::now() - *followed.cancelled, std::chrono::seconds(1)) << what << ": job " << &followed - jobs;
        }
      }
      ASSERT_LT(Clock::now() - began, std::chrono::seconds(60)) << what;
      for (const Followed& followed : jobs)
        if (!followed.ended) {
          followed.job.WaitEnded(std::chrono::milliseconds(1));
          break;
        }
    }
    save.Wait();
    session.Wait();

    for (Followed& followed : jobs) {
      followed.Drain();
      ASSERT_FALSE(followed.events.empty()) << what;
      EXPECT_TRUE(std::holds_alternative<JobFinished>(followed.events.back())) << what << ": the end comes last";
      EXPECT_EQ(followed.Count<JobFinished>(), 1u) << what;
    }
    const SaveSummary& summary = save.saver().summary();
    EXPECT_EQ(saving.Count<FileSaved>(), summary.saved + summary.partial + summary.emptied + summary.skipped +
                                             summary.failed + summary.wouldWrite)
        << what << ": one outcome per file";
    std::multiset<uint64_t> answered;
    for (const Event& event : previewing.events) {
      if (const auto* ready = std::get_if<PreviewReady>(&event)) answered.insert(ready->request);
      if (const auto* done = std::get_if<ThumbnailDone>(&event)) answered.insert(done->request);
      if (const auto* dropped = std::get_if<PreviewDropped>(&event)) answered.insert(dropped->request);
    }
    EXPECT_EQ(answered, std::multiset<uint64_t>(requests.begin(), requests.end())) << what << ": one answer each";
  }
}

}  // namespace
}  // namespace vorsa
