#pragma once

#include "lib/dispatcher.h"

namespace qm {

// "linux" on Linux, "windows" on Windows: the platform the executable actually runs on.
const char* platform_name();

void register_platform_commands(CommandTable& table);

}  // namespace qm
