#pragma once

#include "lib/plugin.h"

namespace qm {

// The printer plugin's state; filled in with its commands.
struct Printer {};

// Commands "devices", "connect" and "send"; its set-up registers `Printer`.
Plugin printer_plugin();

}  // namespace qm
