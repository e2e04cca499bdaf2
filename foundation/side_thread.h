// One worker thread beside the caller's: it runs the jobs handed to it one
// at a time, in the order they came, while the caller goes on with its own
// work. A processor that keeps state from one job to the next hands each
// job over only after the one before has finished (Run waits for it), so
// the worker never sees two jobs at once and the caller sees a job's
// results once Wait has returned.
//
// An exception thrown by a job is caught on the worker and thrown again on
// the caller's thread by the next Run or Wait. The destructor waits for the
// job under way and joins the worker.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vorsa {

class SideThread {
 public:
  SideThread();
  ~SideThread();
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;

  // Waits for the job before, then starts `job` on the worker.
  void Run(std::function<void()> job);
  // Waits until the worker has no job.
  void Wait();

 private:
  void Loop();
  // Waits with the lock held; rethrows what the last job threw.
  void WaitLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;  // empty while there is none
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::thread worker_;  // last: started once the members it uses exist
};

}  // namespace vorsa
