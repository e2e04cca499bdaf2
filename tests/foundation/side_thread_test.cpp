#include "foundation/side_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorsa {
namespace {

// Jobs keep state from one to the next without a lock of their own: each
// starts after the one before has ended, on the worker, and what they did
// is seen once Wait returns.
TEST(SideThread, RunsJobsInOrderOnItsOwnThreadAndShowsTheirWorkAfterWait) {
  std::vector<int> done;
  std::vector<std::thread::id> threads;
  {
    SideThread side;
    for (int job = 0; job < 50; ++job)
      side.Run([&, job] {
        if (job % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        done.push_back(job);
        threads.push_back(std::this_thread::get_id());
      });
    side.Wait();
    ASSERT_EQ(done.size(), 50u);
    for (int job = 0; job < 50; ++job) EXPECT_EQ(done[job], job);
    side.Run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done.push_back(50);
    });
  }  // the destructor waits for the job under way
  EXPECT_EQ(done.size(), 51u);
  for (const std::thread::id id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(SideThread, AJobsExceptionIsThrownOnTheCallersThreadOnceAndTheWorkerGoesOn) {
  SideThread side;
  side.Run([] { throw std::runtime_error("disk gone"); });
  EXPECT_THROW(side.Wait(), std::runtime_error);
  EXPECT_NO_THROW(side.Wait());
  side.Run([] { throw std::runtime_error("again"); });
  EXPECT_THROW(side.Run([] {}), std::runtime_error);  // the failed job's Run; the new job is not taken
  bool ran = false;
  side.Run([&] { ran = true; });
  side.Wait();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vorsa
