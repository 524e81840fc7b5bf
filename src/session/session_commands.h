#pragma once

#include <optional>
#include <string>

#include "lib/dispatcher.h"
#include "session/session_state.h"
#include "session/vault.h"

namespace qm {

// What the session commands reach besides their arguments.
struct SessionEnv {
  const std::string& identifier;  // names the data folder of the vault
  SessionState& state;
  DeviceKeyStore& store;
};
SessionEnv session_env(CommandContext& ctx);

// Installs a freshly signed-in session: writes its vault when remembered, otherwise removes any
// earlier vault and device key; then swaps it in. Never fails: problems become the warning.
std::optional<std::string> install_session(const SessionEnv& env, Session session,
                                           std::optional<VaultKey> key,
                                           std::optional<std::string> warning);

// session_pair, session_login, session_unlock, session_logout, api_request,
// cache_offline_context and offline_context.
void register_session_commands(CommandTable& table);

}  // namespace qm
