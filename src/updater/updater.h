#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "lib/dispatcher.h"

namespace qm {

// A downloaded update waiting to be installed. Automatic updating is switched off, so nothing
// ever fills the slot; the type is here so the lock and the refusals behave as they will later.
struct PendingUpdate {
  std::string version;
};

struct Pending {
  std::mutex mutex;
  std::optional<PendingUpdate> update;
};

Json check_for_update(const AppContext& app);
// Always ends in an error text while updating is off; returns only to satisfy the command shape.
Json install_update(Pending& pending, uint32_t pending_writes);

void register_updater_commands(CommandTable& table);

}  // namespace qm
