// A user channel that writes down every message it is shown, in order:
// "message TEXT".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/user_channel.h"

namespace vorsa::test {

class RecordingChannel : public UserChannel {
 public:
  void ShowMessage(const std::string& text) override { Add("message " + text); }

  void Add(const std::string& line) {
    std::lock_guard hold(lock_);
    log_.push_back(line);
  }
  std::vector<std::string> log() {
    std::lock_guard hold(lock_);
    return log_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> log_;
};

}  // namespace vorsa::test
