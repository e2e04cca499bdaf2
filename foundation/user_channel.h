// Messages a command shows on the front end's own thread: a refusal before a
// job starts, the summary after it ended. The desktop program shows a message
// box, the command line writes to stderr, tests record them.
//
// Workers never use it: what they have to tell goes into their job's events
// (jobs.h), and a front end turns those into messages itself.
#pragma once

#include <string>

namespace vorsa {

class UserChannel {
 public:
  virtual ~UserChannel() = default;
  // A message box: the user reads it and dismisses it.
  virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace vorsa
