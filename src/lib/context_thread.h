#pragma once

#include <functional>
#include <optional>

#include "lib/context.h"

namespace qm {

// Builds the application context on a thread of its own with an 8 MiB stack, whatever the main
// thread's stack is, and joins it: the thread exists only while the context is built. On failure
// writes the reason to standard error and answers nothing.
std::optional<AppContext> build_on_context_thread(const std::function<AppContext()>& build);

}  // namespace qm
