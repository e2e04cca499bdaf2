/*
 * Collects events from worker threads under one mutex and hands them to a front end in batches.
 * Post files each event by its Delivery kind and wakes the front end only on the first post since
 * the last drain. TakeAll moves everything out and resets the bookkeeping, so the next post wakes
 * the front end again. latestAt_ and lostAt_ are positions in events_, which stay right because
 * entries are only appended or replaced until TakeAll clears them all at once.
 */
#include "foundation/event_queue.h"

#include <atomic>

namespace vorsa {
namespace {

// What a newer Latest event keeps of the one it replaces.
void KeepFromOlder(Event& newer, const Event& older) {
  // A replaced FilesFound keeps `first` if either one had it, so the front end still learns that
  // the catalogue held none before.
  if (auto* found = std::get_if<FilesFound>(&newer))
    if (const auto* before = std::get_if<FilesFound>(&older)) found->first = found->first || before->first;
}

}  // namespace

QueueId NewQueueId() {
  static std::atomic<QueueId> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

EventQueue::EventQueue(FrontEnd* frontEnd, size_t capacity, QueueId id)
    : id_(id), frontEnd_(frontEnd), capacity_(capacity) {}

void EventQueue::Post(Event event) {
  bool wake = false;
  {
    std::lock_guard hold(lock_);
    const size_t type = event.index();
    switch (DeliveryOf(event)) {
      case Delivery::Latest:
        if (const std::optional<size_t> at = latestAt_[type]) {
          KeepFromOlder(event, events_[*at]);
          events_[*at] = std::move(event);
          return;  // the front end was woken for the first one
        }
        latestAt_[type] = events_.size();
        events_.push_back(std::move(event));
        break;
      case Delivery::Every:
        // Once `capacity_` Every entries wait, further ones only raise a single EventsLost count;
        // with capacity 2 and five posts, two events wait, followed by EventsLost{3}.
        if (every_ >= capacity_) {
          if (lostAt_) {
            ++std::get<EventsLost>(events_[*lostAt_]).count;
            return;
          }
          lostAt_ = events_.size();
          events_.push_back(EventsLost{1});
          break;
        }
        ++every_;
        events_.push_back(std::move(event));
        break;
      case Delivery::Always:
        events_.push_back(std::move(event));
        break;
    }
    wake = !woken_;
    woken_ = true;
  }
  if (wake && frontEnd_) frontEnd_->EventsWaiting(id_);
}

std::vector<Event> EventQueue::TakeAll() {
  std::lock_guard hold(lock_);
  std::vector<Event> taken(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  every_ = 0;
  latestAt_.fill(std::nullopt);
  lostAt_.reset();
  woken_ = false;
  return taken;
}

size_t EventQueue::Waiting() const {
  std::lock_guard hold(lock_);
  return events_.size();
}

}  // namespace vorsa
