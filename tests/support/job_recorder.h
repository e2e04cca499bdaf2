// A front end for tests: drains a job on the test's thread as a window
// would, writes down its events in order, and answers its questions as the
// test says.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/jobs.h"

namespace vorsa::test {

class JobRecorder final : public FrontEnd {
 public:
  void EventsWaiting(QueueId) override {}

  // Drains `job` until it has ended or `limit` passed: every question is
  // answered with `answer` (none: left waiting). Returns the end, none when
  // the job did not end in time.
  std::optional<JobFinished> Follow(const JobHandle& job, std::optional<bool> answer = std::nullopt,
                                    std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const bool ended = job.Ended();
      for (Event& event : job.TakeEvents()) {
        if (const auto* question = std::get_if<QuestionAsked>(&event); question && answer)
          job.Answer(question->id, *answer);
        names.push_back(EventName(event));
        events.push_back(std::move(event));
      }
      if (ended) return job.Finished();
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      job.WaitEnded(std::chrono::milliseconds(5));
    }
  }

  // The events of type T, in order.
  template <typename T>
  std::vector<T> All() const {
    std::vector<T> found;
    for (const Event& event : events)
      if (const T* e = std::get_if<T>(&event)) found.push_back(*e);
    return found;
  }
  template <typename T>
  size_t Count() const {
    return All<T>().size();
  }

  std::vector<std::string> names;
  std::vector<Event> events;
};

}  // namespace vorsa::test
