#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "lib/command.h"

namespace qm::testing {

// Collects the one answer of a call, whichever thread gives it.
class Answer {
 public:
  Reply reply() {
    return Reply([this](bool ok, const std::string& payload) {
      std::lock_guard lock(mutex_);
      ++count_;
      ok_ = ok;
      payload_ = payload;
      cv_.notify_all();
    });
  }
  // Waits for the answer; false when none came in time.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return count_ > 0; });
  }
  bool ok() const { return ok_; }
  const std::string& payload() const { return payload_; }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  bool ok_ = false;
  std::string payload_;
};

}  // namespace qm::testing
