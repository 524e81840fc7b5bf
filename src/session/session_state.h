#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"
#include "lib/secret.h"

namespace qm {

// The signed-in session as it is kept in the vault file. Tokens are wiped when released.
struct Session {
  std::string base;  // checked server origin: https, host, non-default port, no path
  Secret access_token;
  Secret refresh_token;
  Json principal;        // null: no identity stored
  Json offline_context;  // null: nothing cached
  uint64_t cached_at = 0;
  uint64_t last_seen = 0;
};

// Key material of a remembered session. `Secret` wipes both keys when they are released.
struct VaultKey {
  Secret password_key;  // 32 bytes of Argon2id output
  std::array<uint8_t, 16> salt{};
  uint32_t m_cost = 0;
  uint32_t t_cost = 0;
  uint32_t p_cost = 0;
  std::optional<Secret> device_key;  // 32 bytes; present makes the vault device-bound
  // How many device-key deletions this process had made when `device_key` was read or stored;
  // a later deletion means the key must be checked again before the vault is written with it.
  uint64_t device_key_epoch = 0;
};

// The installed session in memory.
struct ActiveSession {
  Session session;
  std::optional<VaultKey> vault_key;  // present exactly when the session is remembered
  uint64_t generation = 0;
  uint64_t token_version = 0;
  bool vault_save_failed = false;
  // Set once GET "/me" has been answered 200 for this installed session. An unlocked session
  // carries its stored identity, but only an online check may authorise caching a new offline
  // context (and so push its validity window forward).
  bool verified_online = false;
};

// The server's answer to pairing, sign-in and renewal.
struct TokenBody {
  Secret access_token;
  Secret refresh_token;
};

// Managed state: the installed session under `session_lock`, and `refresh_lock`, which guards no
// data but lets one token renewal run at a time. Lock order: refresh lock, then session lock. The
// session lock is never held across a network request. A command runs on its own thread, so a
// plain mutex blocks nobody else.
struct SessionState {
  std::mutex session_lock;
  std::optional<ActiveSession> active;  // guarded by session_lock
  std::mutex refresh_lock;
};

// Builds an installed session with a fresh generation (process-wide, starting at 1).
ActiveSession new_active_session(Session session, std::optional<VaultKey> vault_key);

// Swaps the installed session under the lock; the previous one is released (and wiped).
void replace_active_session(SessionState& state, ActiveSession next);

// Compact JSON of the session, members in their fixed order, built straight into wiping memory.
Secret write_session_json(const Session& session);

// Reads a session written by `write_session_json` (or an older writer). A failure carries an
// internal reason; callers answer with their own message.
Result<Session> read_session_json(std::string_view bytes);

// Reads a token answer; fails with "Missing access token" when it is not a JSON object with two
// non-empty text tokens.
Result<TokenBody> parse_token_body(std::string_view bytes);

}  // namespace qm
