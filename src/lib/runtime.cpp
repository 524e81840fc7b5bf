#include "lib/runtime.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace qm {
namespace {

// A pool with no fixed size: a task that finds no idle worker gets a new thread, so a command
// blocked on the network never holds up another; idle workers are reused (a thread start costs
// more than a durable store save) and leave after a quiet spell.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  size_t idle = 0;
};

// Never destroyed: detached workers may still be running while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

constexpr auto kIdleLifetime = std::chrono::seconds(30);

void run_one(std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    // Tasks answer their own calls; an escaped exception here has already been reported.
    std::fputs("quillmarch-pos: a task ended with an unhandled exception\n", stderr);
  }
}

void worker() {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  for (;;) {
    if (p.queue.empty()) {
      ++p.idle;
      bool woke = p.wake.wait_for(lock, kIdleLifetime, [&] { return !p.queue.empty(); });
      --p.idle;
      if (!woke) return;
    }
    std::function<void()> task = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    run_one(task);
    task = nullptr;  // release captures (and the reply they hold) before waiting again
    lock.lock();
  }
}

}  // namespace

void spawn_task(std::function<void()> task) {
  Pool& p = pool();
  bool new_thread;
  {
    std::lock_guard lock(p.mutex);
    p.queue.push_back(std::move(task));
    new_thread = p.queue.size() > p.idle;
  }
  if (new_thread) {
    std::thread(worker).detach();
  } else {
    p.wake.notify_one();
  }
}

}  // namespace qm
