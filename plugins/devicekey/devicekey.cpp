#include "devicekey/devicekey.h"

namespace qm {

Plugin devicekey_plugin() {
  Plugin plugin;
  plugin.name = "devicekey";
  plugin.setup = [](ManagedState& state) { state.manage(std::make_shared<DeviceKey>()); };
  return plugin;
}

}  // namespace qm
