#pragma once

#include <functional>
#include <utility>

namespace qm {

// Every call runs on a thread of its own (an idle pooled thread, or a new one when none is idle):
// a command blocked on the network, the credential store or a busy database delays nobody else,
// and the GTK main thread never waits for one. A task still running when the window closes ends
// with the process.
// Answers false, with the task dropped unrun, when it needed a new thread and the system would
// not start one (threads or memory exhausted); the caller answers its call with an error.
[[nodiscard]] bool spawn_task(std::function<void()> task);

// Test builds: makes every later thread start fail (true) or work again (false).
void fail_thread_starts_for_testing(bool fail);

// Blocking work (database, spooler, sockets, credential store, hashing) runs where it is called:
// each call already owns its thread. Kept as a named step so the call sites say which work blocks.
template <typename Fn>
decltype(auto) run_blocking(Fn&& fn) {
  return std::forward<Fn>(fn)();
}

}  // namespace qm
