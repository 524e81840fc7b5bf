/*
 * Puts off choosing the store until set-up runs: a given store wins, otherwise the platform's is
 * opened for the identifier, which also names the service.
 */
#include "devicekey/devicekey.h"

namespace qm {

Plugin devicekey_plugin(const std::string& identifier, std::shared_ptr<DeviceKeyStore> store) {
  Plugin plugin;
  plugin.name = "devicekey";
  plugin.setup = [identifier, store](ManagedState& state) {
    auto key = std::make_shared<DeviceKey>();
    key->service = identifier;
    key->store = store ? store : platform_device_key_store(identifier);
    state.manage(std::move(key));
  };
  return plugin;
}

}  // namespace qm
