#include "printer/src/plugin.h"

namespace qm {

Plugin printer_plugin() {
  Plugin plugin;
  plugin.name = "printer";
  plugin.setup = [](ManagedState& state) { state.manage(std::make_shared<Printer>()); };
  return plugin;
}

}  // namespace qm
