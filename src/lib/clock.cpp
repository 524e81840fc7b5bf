/*
 * Reads wall-clock time as whole seconds, first asking a replaceable function held in a static
 * that both public functions here share.
 */
#include "lib/clock.h"

#include <chrono>

namespace qm {

namespace {

std::function<std::optional<uint64_t>()>& clock_override() {
  static std::function<std::optional<uint64_t>()> fn;
  return fn;
}

}  // namespace

std::optional<uint64_t> unix_now() {
  if (auto& fn = clock_override()) return fn();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast, which truncates toward zero and would turn -0.5 s into 0.
  if (since.count() < 0) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void set_unix_clock_for_testing(std::function<std::optional<uint64_t>()> clock) {
  clock_override() = std::move(clock);
}

}  // namespace qm
