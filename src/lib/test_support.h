#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/command.h"

namespace qm::testing {

// Collects the one answer of a call, whichever thread gives it.
class Answer {
 public:
  // With `text_channel`, a long text result arrives as it is (as the window's bridge takes it)
  // and `as_text()` says so; otherwise every result arrives as JSON text.
  Reply reply(bool text_channel = false) {
    Reply::Sink sink = [this](bool ok, const std::string& payload) { record(ok, false, payload); };
    if (!text_channel) return Reply(sink);
    return Reply(sink, [this](std::string text) { record(true, true, text); });
  }
  // Waits for the answer; false when none came in time.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return count_ > 0; });
  }
  bool ok() const { return ok_; }
  bool as_text() const { return as_text_; }
  const std::string& payload() const { return payload_; }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void record(bool ok, bool as_text, const std::string& payload) {
    std::lock_guard lock(mutex_);
    ++count_;
    ok_ = ok;
    as_text_ = as_text;
    payload_ = payload;
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  bool ok_ = false;
  bool as_text_ = false;
  std::string payload_;
};

// The process's peak resident memory in bytes since the last `reset_peak_memory` (or since it
// started): a memory ceiling read from the process, for limits that must hold whatever the speed.
inline size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
inline bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

// `whole`, a JSON text its reader accepts, spoilt only by bytes the JSON library passes over
// unchecked: a leading byte-order mark, and a NUL with or without something after it. Every
// reader of outside JSON refuses each of these as it refuses any text it cannot read.
inline std::vector<std::string> with_stray_json_bytes(const std::string& whole) {
  using namespace std::string_literals;
  return {"\xEF\xBB\xBF" + whole, whole + "\0"s, whole + "\0,{\"injected\":true}"s,
          whole + "\0]x["s};
}

}  // namespace qm::testing
