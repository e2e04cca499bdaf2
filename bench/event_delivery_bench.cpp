// What delivering a scan's events to a front end costs: the same deep scan
// of a cached 1 GiB image (random data, so every chunk is signature-tested
// and classified) with nobody draining its job, and with a front end that
// drains its queue on its own thread at every wake-up, as a window does.
// The ratio of the two times is the cost; the first iteration warms the
// page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "device/source_info.h"
#include "scan/deep_scan.h"
#include "scan/scan_session.h"

namespace vorsa {
namespace {

constexpr uint64_t kImageBytes = uint64_t{1} << 30;

// Made once per run in the temporary folder, removed at exit.
const std::string& Image() {
  static const std::string path = [] {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vorsa-events-bench-" + std::to_string(getpid()) + ".img");
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 rng(5);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t written = 0; written < kImageBytes; written += block.size() * 8) {
      for (uint64_t& word : block) word = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    std::atexit([] { std::filesystem::remove(Image()); });
    return file.string();
  }();
  return path;
}

// A front end whose own thread drains the job each time it is woken.
class DrainingFrontEnd final : public FrontEnd {
 public:
  DrainingFrontEnd() : thread_([this] { Run(); }) {}
  ~DrainingFrontEnd() override {
    {
      std::lock_guard hold(lock_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void Follow(JobHandle job) {
    {
      std::lock_guard hold(lock_);
      job_ = std::move(job);
      woken_ = true;  // what came before the handle was known
    }
    wake_.notify_one();
  }
  void EventsWaiting(QueueId) override {
    {
      std::lock_guard hold(lock_);
      woken_ = true;
    }
    wake_.notify_one();
  }
  size_t drained() const { return drained_; }

 private:
  void Run() {
    std::unique_lock hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return woken_ || quit_; });
      if (quit_) return;
      woken_ = false;
      const JobHandle job = job_;
      hold.unlock();
      if (job) drained_ += job.TakeEvents().size();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  JobHandle job_;
  bool woken_ = false;
  bool quit_ = false;
  size_t drained_ = 0;
  std::thread thread_;
};

void BM_DeepScanOfACachedImage(benchmark::State& state) {
  const bool draining = state.range(0) != 0;
  std::string error;
  const std::optional<DiskInfo> device = DescribeScanSource(Image(), &error);
  if (!device) {
    state.SkipWithError(error.c_str());
    return;
  }
  size_t events = 0;
  for (auto _ : state) {
    DeepScan deepScan(DeepScanOptions{false, nullptr});
    ScanHooks hooks;
    hooks.processors.fileScan = {&deepScan};
    DrainingFrontEnd frontEnd;
    ScanSession session(std::move(hooks), draining ? &frontEnd : nullptr);
    const ScanStart start = session.StartScan(*device, RecoveryMode::DeepScan);
    if (!start) {
      state.SkipWithError("the scan did not start");
      return;
    }
    if (draining) frontEnd.Follow(start.job);
    session.Wait();
    events += draining ? frontEnd.drained() : start.job.TakeEvents().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_DeepScanOfACachedImage)
    ->ArgName("draining")
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorsa
