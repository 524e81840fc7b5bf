#pragma once

#include <memory>
#include <string>

#include "lib/plugin.h"
#include "platform/device_key_store.h"

namespace qm {

// Access to the device key in the credential store: the service name (the application
// identifier, copied at set-up) and the store that reaches the entry. Read-only after set-up.
struct DeviceKey {
  std::string service;
  std::shared_ptr<DeviceKeyStore> store;
};

// No commands; its set-up registers `DeviceKey` for `identifier`, over this platform's credential
// store unless another store is given (tests).
Plugin devicekey_plugin(const std::string& identifier,
                        std::shared_ptr<DeviceKeyStore> store = nullptr);

}  // namespace qm
