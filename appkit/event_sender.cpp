/*
 * Delivers event reports to an EventEndpoint, such as EventLogFile, either directly on the
 * caller's thread or through a queue drained by one background thread. StartEventSender starts the
 * singleton Sender and installs a sink that forwards every event to it. StopEventSender removes
 * the sink first and then stops the thread, which sends whatever is still queued before it ends.
 */
#include "appkit/event_sender.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <system_error>
#include <thread>

#include "foundation/events.h"
#include "foundation/paths.h"

namespace vorsa {
namespace {

// Beyond this many waiting reports new ones are dropped: a runaway reporter
// must not grow the queue without end.
constexpr size_t kMaxQueued = 4096;

// Cuts `text` to `limit` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// One line per report: line breaks and tabs in the text are written as \n,
// \r and \t.
std::string EscapeText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Backslashes are doubled, so an escaped line break can be told apart from a real backslash
      // followed by 'n'.
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

class Sender {
 public:
  ~Sender() { Stop(); }

  void Start(std::shared_ptr<EventEndpoint> endpoint, std::string installId) {
    // A thread that is already running is stopped, and its queue sent, before the new endpoint and
    // id take over.
    Stop();
    std::lock_guard hold(lock_);
    endpoint_ = std::move(endpoint);
    id_ = CutUtf8(installId, kMaxReportId);
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    {
      std::lock_guard hold(lock_);
      if (!thread_.joinable()) return;
      stopping_ = true;
    }
    wake_.notify_all();
    // The join happens outside the lock, which Run needs in order to finish; the endpoint is
    // dropped only after the last queued send.
    thread_.join();
    std::lock_guard hold(lock_);
    endpoint_.reset();
  }

  void Submit(uint32_t code, std::string_view text, bool queued) {
    std::shared_ptr<EventEndpoint> endpoint;
    EventReport report;
    {
      std::lock_guard hold(lock_);
      // Reports are dropped before Start, after Stop and when the id is empty.
      if (!endpoint_ || id_.empty()) return;
      report = EventReport{id_, code, CutUtf8(text, kMaxReportText)};
      if (queued) {
        // When the queue is full, the new report is dropped.
        if (queue_.size() < kMaxQueued) queue_.push_back(std::move(report));
        wake_.notify_one();
        return;
      }
      // A direct send runs outside the lock on its own copy of the pointer, so a Stop that resets
      // endpoint_ cannot free the endpoint in the middle of a send.
      endpoint = endpoint_;
    }
    endpoint->Send(report, kSendLimit);
  }

  size_t Queued() {
    std::lock_guard hold(lock_);
    return queue_.size();
  }

 private:
  void Run() {
    std::unique_lock hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      // The wait also wakes on stopping_, but the loop returns only once the queue is empty, so
      // Stop drains the queue first.
      if (queue_.empty()) return;  // stopping, and nothing left to send
      EventReport report = std::move(queue_.front());
      queue_.pop_front();
      std::shared_ptr<EventEndpoint> endpoint = endpoint_;
      hold.unlock();
      endpoint->Send(report, kSendLimit);
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<EventReport> queue_;
  std::shared_ptr<EventEndpoint> endpoint_;
  std::string id_;
  bool stopping_ = false;
  std::thread thread_;
};

Sender& TheSender() {
  static Sender sender;
  return sender;
}

}  // namespace

EventLogFile::EventLogFile(std::filesystem::path path, uint64_t sizeLimit)
    : path_(std::move(path)), sizeLimit_(sizeLimit) {}

bool EventLogFile::Send(const EventReport& report, std::chrono::milliseconds limit) {
  std::unique_lock hold(lock_, std::defer_lock);
  // A send that cannot get the timed lock within the limit gives up and returns false.
  if (!hold.try_lock_for(limit)) return false;
  std::error_code error;
  // On error, file_size returns the largest value, so the error check stops a missing file from
  // being "rotated". Example: with a 1 MiB limit, a file one byte larger is renamed to ".old",
  // replacing any older one, and the next line starts a fresh file.
  if (std::filesystem::file_size(path_, error) > sizeLimit_ && !error)
    std::filesystem::rename(path_, path_.string() + ".old", error);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string line = std::string(stamp) + "\t" + EscapeText(report.id) + "\t" + std::to_string(report.code) +
                           "\t" + EscapeText(report.text) + "\n";
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write per line keeps lines whole when several processes append.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

std::filesystem::path DefaultEventLogPath() { return OwnFilesFolder() / "events.log"; }

void StartEventSender(std::shared_ptr<EventEndpoint> endpoint, std::string installId) {
  TheSender().Start(std::move(endpoint), std::move(installId));
  // The sink is installed only after the sender has started, so the first report already finds an
  // endpoint.
  InstallEventSink([](uint32_t code, std::string_view text, bool queued) { TheSender().Submit(code, text, queued); });
}

void StopEventSender() {
  InstallEventSink(nullptr);
  TheSender().Stop();
}

size_t QueuedEventCount() { return TheSender().Queued(); }

}  // namespace vorsa
