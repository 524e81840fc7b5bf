#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace qm {

// One running application per data folder: two would interleave their writes to the same store
// and saved session. The first start holds a lock on the folder for as long as its process lives
// (the system lets go of it when the process ends, also when it is killed) and listens for later
// starts, which ask it to bring its window forward and then leave.
class InstanceClaim {
 public:
  enum class State {
    kOurs,           // this process owns the folder
    kOtherRaised,    // another process owns it and has brought its window forward
    kOtherRunning,   // another process owns it and did not answer in time
    kUnavailable,    // the lock file could not be opened or locked: something is in its way
  };

  // Claims `dir` (an existing private folder). When another process owns it but is not listening
  // (it is starting up or on its way out), waits up to `patience` for it to answer or to end.
  static InstanceClaim claim(const std::filesystem::path& dir,
                             std::chrono::milliseconds patience = std::chrono::seconds(10));

  InstanceClaim(InstanceClaim&& other) noexcept;
  InstanceClaim& operator=(InstanceClaim&& other) noexcept;
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  // Lets go of the folder.
  ~InstanceClaim();

  State state() const { return state_; }
  // When unavailable: which file is in the way, why, and what to do about it, in one message
  // for the person starting the app.
  const std::string& problem() const { return problem_; }
  // Readable when a later start is asking for the window; -1 when the folder is not ours.
  int raise_fd() const { return listen_fd_; }
  // Takes one waiting request from a later start and answers it once `bring_forward` has run.
  // Answers whether a request was taken. Never waits long: a caller that sends nothing is dropped.
  template <typename Fn>
  bool answer_raise(Fn&& bring_forward) {
    int peer = take_raise_request();
    if (peer < 0) return false;
    bring_forward();
    finish_raise_request(peer);
    return true;
  }
  // The window is closing: later starts no longer find a window to raise and wait for this
  // process to end instead. The folder stays claimed until then.
  void stop_listening();

 private:
  InstanceClaim() = default;
  int take_raise_request();
  static void finish_raise_request(int peer);

  State state_ = State::kUnavailable;
  std::string problem_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

// Test builds: the next claims see opening the lock file fail with `open_errno`, or locking it
// fail with `lock_errno` (0: as the system answers), as with a file of another user or a folder
// on a disk without locks. Production code never calls this.
void fail_instance_lock_for_testing(int open_errno, int lock_errno);

}  // namespace qm
