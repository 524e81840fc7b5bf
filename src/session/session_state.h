#pragma once

#include <mutex>

namespace qm {

// The signed-in session and the lock that serialises token renewal. The session itself is added
// with the session commands.
struct SessionState {
  std::mutex session_lock;
  std::mutex refresh_lock;
};

}  // namespace qm
