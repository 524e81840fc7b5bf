#pragma once

#include <string>

#include "lib/app.h"
#include "platform/instance.h"

namespace qm {

// The desktop shell of this platform: opens the window, serves the packed page to its web view,
// carries the page's command calls to `app` and runs the event loop until the window closes.
// Brings the window forward when a later start on the same data folder asks through `instance`
// (null when the folder could not be claimed). Returns the exit status; on a failure to start,
// returns 101 and sets `error`.
int run_platform_shell(Application& app, const RunOptions& options, InstanceClaim* instance,
                       int argc, char** argv, std::string& error);

// Start-up cannot go on: says why in a message window and waits for it to be closed. Without a
// display it shows nothing (the caller has written the reason to standard error already).
void show_startup_failure(const std::string& text, int argc, char** argv);

}  // namespace qm
