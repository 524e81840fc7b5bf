#pragma once

#include "lib/plugin.h"

namespace qm {

// Access to the device key in the credential store; filled in with the session vault.
struct DeviceKey {};

// No commands; its set-up registers `DeviceKey`.
Plugin devicekey_plugin();

}  // namespace qm
