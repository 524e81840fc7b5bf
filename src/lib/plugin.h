#pragma once

#include <functional>
#include <string>

#include "lib/dispatcher.h"

namespace qm {

// A named group of commands with its own state. The page calls its commands as
// "plugin:<name>|<command>"; its set-up hook registers the plugin's managed state.
struct Plugin {
  std::string name;
  CommandTable commands;
  std::function<void(ManagedState&)> setup;
};

}  // namespace qm
