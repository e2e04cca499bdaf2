/*
 * Hands jobs to one worker through a single slot guarded by a mutex and a condition variable. Run
 * fills the slot once it is empty, Loop runs the job outside the lock and then empties the slot,
 * and every change wakes all waiters.
 */
#include "foundation/side_thread.h"

#include <utility>

namespace vorsa {

SideThread::SideThread() : worker_([this] { Loop(); }) {}

SideThread::~SideThread() {
  {
    std::unique_lock lock(mutex_);
    // stopping_ is set only once the slot is empty, so a job handed over just before destruction
    // still runs.
    changed_.wait(lock, [this] { return !job_; });
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void SideThread::Run(std::function<void()> job) {
  {
    std::unique_lock lock(mutex_);
    WaitLocked(lock);
    job_ = std::move(job);
  }
  changed_.notify_all();
}

void SideThread::Wait() {
  std::unique_lock lock(mutex_);
  WaitLocked(lock);
}

void SideThread::WaitLocked(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !job_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SideThread::Loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return job_ || stopping_; });
    if (!job_) return;
    lock.unlock();
    try {
      // Runs without the lock, so callers of Run and Wait can block on the condition in the
      // meantime.
      job_();
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      lock.unlock();
    }
    lock.lock();
    job_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace vorsa
