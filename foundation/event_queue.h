// The queue between the engine's workers and a front end, and the front end's
// side of it.
//
// Workers post and never wait: a post takes a short lock and, when the queue
// was drained since the front end was last woken, wakes it (FrontEnd::
// EventsWaiting). The front end drains the queue on its own thread, when it
// likes: the desktop program from a queued call on its GUI thread, the
// command line on its main thread, a test wherever it checks.
//
// The queue holds at most `capacity` entries of Delivery::Every kinds; past
// that they are counted in one EventsLost instead. A Latest event replaces
// the one of its type still waiting (in its place). Always events are never
// dropped: a front end that stops draining holds one entry per such event
// (a save posts one per file).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "foundation/job_events.h"

namespace vorsa {

using QueueId = uint64_t;
// Ids of queues and jobs, from one counter: never 0, never reused in a run.
QueueId NewQueueId();

// What a front end implements.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Events wait in `queue`. Called on a worker thread (with no lock of the
  // engine held); it must return at once and not call back into the engine.
  // A Qt front end posts a queued call to its GUI thread; the command line
  // wakes its main thread.
  virtual void EventsWaiting(QueueId queue) = 0;
};

class EventQueue final : public EventSink {
 public:
  static constexpr size_t kCapacity = 1024;

  explicit EventQueue(FrontEnd* frontEnd = nullptr, size_t capacity = kCapacity, QueueId id = NewQueueId());
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  QueueId id() const { return id_; }
  void Post(Event event) override;
  // Everything waiting, in posting order.
  std::vector<Event> TakeAll();
  size_t Waiting() const;

 private:
  static constexpr size_t kTypes = std::variant_size_v<Event>;

  const QueueId id_;
  FrontEnd* const frontEnd_;
  const size_t capacity_;
  mutable std::mutex lock_;
  std::deque<Event> events_;
  size_t every_ = 0;  // entries of Every kinds
  std::array<std::optional<size_t>, kTypes> latestAt_{};  // where each Latest type waits
  std::optional<size_t> lostAt_;
  bool woken_ = false;  // the front end was told and has not drained since
};

}  // namespace vorsa
