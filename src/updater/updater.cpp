#include "updater/updater.h"

#include "lib/context.h"

namespace qm {

Json check_for_update(const AppContext& app) {
  Json status = Json::object();
  status["enabled"] = false;
  status["available"] = false;
  status["currentVersion"] = app.package.version;
  // `version` and `notes` are left out, not null: the page reads a missing member as absent.
  return status;
}

Json install_update(Pending& pending, uint32_t pending_writes) {
  if (pending_writes != 0)
    throw CommandError(
        "Sync or reconcile every pending sale and register action before installing an update.");
  std::optional<PendingUpdate> update;
  {
    std::lock_guard lock(pending.mutex);
    update.swap(pending.update);
  }
  if (!update) throw CommandError("Check for updates first.");
  // No installer exists while updating is off; put the update back rather than lose it.
  std::lock_guard lock(pending.mutex);
  pending.update = std::move(update);
  throw CommandError("Check for updates first.");
}

void register_updater_commands(CommandTable& table) {
  table.add("check_for_update",
            [](CommandContext& ctx, const Args&) { return check_for_update(ctx.app); });
  table.add("install_update", [](CommandContext& ctx, const Args& args) {
    uint32_t pending_writes = args.count("pendingWrites");
    return install_update(ctx.state.get<Pending>(), pending_writes);
  });
}

}  // namespace qm
