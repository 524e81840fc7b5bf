#include "lib/runtime.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm {
namespace {

// A pool with no fixed size: a task that finds no idle worker gets a new thread, so a command
// blocked on the network never holds up another; idle workers are reused (a thread start costs
// more than a durable store save) and leave after a quiet spell.
struct Queued {
  uint64_t id;
  std::function<void()> task;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Queued> queue;
  size_t idle = 0;
  uint64_t next_id = 0;
};

std::atomic<bool> g_fail_thread_starts{false};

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
    std::function<void()> task = std::move(p.queue.front().task);
    p.queue.pop_front();
    lock.unlock();
    run_one(task);
    task = nullptr;  // release captures (and the reply they hold) before waiting again
    lock.lock();
  }
}

}  // namespace

bool spawn_task(std::function<void()> task) {
  Pool& p = pool();
  bool new_thread;
  uint64_t id;
  {
    std::lock_guard lock(p.mutex);
    id = ++p.next_id;
    p.queue.push_back({id, std::move(task)});
    new_thread = p.queue.size() > p.idle;
  }
  if (!new_thread) {
    p.wake.notify_one();
    return true;
  }
  try {
    if (g_fail_thread_starts) throw std::system_error(EAGAIN, std::generic_category());
    std::thread(worker).detach();
    return true;
  } catch (const std::system_error&) {
    // Called from the window's event loop: an exception escaping here would end the process.
    // The task is taken back unless a worker that became idle meanwhile has it already.
    std::function<void()> dropped;
    std::lock_guard lock(p.mutex);
    for (auto it = p.queue.begin(); it != p.queue.end(); ++it) {
      if (it->id != id) continue;
      dropped = std::move(it->task);
      p.queue.erase(it);
      return false;
    }
    return true;
  }
}

void fail_thread_starts_for_testing(bool fail) {
  g_fail_thread_starts = fail;
}

}  // namespace qm
