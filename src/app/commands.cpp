/*
 * Passes one empty table through each module's registration function in turn, then returns it for
 * start-up to hand to the application builder.
 */
#include "app/commands.h"

#include "lib/platform_name.h"
#include "printing/printing.h"
#include "session/session_commands.h"
#include "store/store.h"
#include "updater/updater.h"

namespace qm {

// Every application command, by owning module.
CommandTable app_command_table() {
  CommandTable table;
  register_platform_commands(table);
  register_updater_commands(table);
  register_printing_commands(table);
  register_store_commands(table);
  register_session_commands(table);
  return table;
}

}  // namespace qm
