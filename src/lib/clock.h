#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace qm {

// Whole seconds since 1970, or none when the clock reads earlier.
std::optional<uint64_t> unix_now();

// Replaces the clock read by `unix_now` (empty function: the system clock). Tests only.
void set_unix_clock_for_testing(std::function<std::optional<uint64_t>()> clock);

}  // namespace qm
