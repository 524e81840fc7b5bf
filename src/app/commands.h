#pragma once

#include "lib/dispatcher.h"

namespace qm {

// The table of application commands: each module registers its own. Start-up owns it, so the
// modules below never include one another through it.
CommandTable app_command_table();

}  // namespace qm
