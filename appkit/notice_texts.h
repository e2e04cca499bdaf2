// What a front end shows for a job's notices: the words of a read error, a
// source that ended, a device that could not be opened, and the like, made
// from the events' data with the language texts.
#pragma once

#include <optional>
#include <string>

#include "foundation/job_events.h"

namespace vorsa {

// The message for `event` when it is a notice the user is told of; none for
// the other events (figures, phases, outcomes, the end).
std::optional<std::string> NoticeText(const Event& event);

}  // namespace vorsa
