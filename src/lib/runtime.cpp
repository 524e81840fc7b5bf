#include "lib/runtime.h"

#include <cstdio>
#include <thread>

namespace qm {

void spawn_task(std::function<void()> task) {
  std::thread([task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      // Tasks answer their own calls; an escaped exception here has already been reported.
      std::fputs("quillmarch-pos: a task ended with an unhandled exception\n", stderr);
    }
  }).detach();
}

}  // namespace qm
