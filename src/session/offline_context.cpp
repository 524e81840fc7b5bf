/*
 * Stores what a register needs to go on working without the server, and hands it back while it is
 * fresh enough. Caching requires a session checked online and a context with the same tenant id,
 * then stamps the session with the current time and saves it. Restoring measures age from that
 * stamp, and refuses when the clock has run backwards or the window is over. Both commands hold
 * session_lock from their first look at the active session until any save is done.
 */
#include "lib/command.h"
#include "session/session_commands.h"

namespace qm {

namespace {

constexpr uint64_t kClockTolerance = 300;
constexpr uint64_t kOfflineValidity = 43200;
constexpr size_t kLargestContext = 65536;

constexpr const char* kVerifyOnline = "Verify your account online first";

// Equal as JSON values of the same kind: a number never equals a text, nor an integer a fraction.
bool same_id(const Json& a, const Json& b) {
  // The JSON library compares numbers by value, so 7 equals 7.0 there; this check keeps the two
  // apart.
  if (a.is_number() && b.is_number() && a.is_number_float() != b.is_number_float()) return false;
  return a == b;
}

// The pointer leads into the argument, so it is good only while that value is neither moved nor
// changed. Null means there is no usable id, and callers must treat it as a mismatch.
const Json* tenant_id(const Json& value) {
  if (!value.is_object()) return nullptr;
  auto tenant = value.find("tenant");
  if (tenant == value.end() || !tenant->is_object()) return nullptr;
  auto id = tenant->find("id");
  if (id == tenant->end() || id->is_null()) return nullptr;
  return &*id;
}

uint64_t now_or_fail() {
  auto now = unix_now();
  if (!now) throw CommandError("Clock unavailable");
  return *now;
}

}  // namespace

Json cache_offline_context_command(CommandContext& ctx, const Args& args) {
  Json context = args.json("context");
  if (!context.is_object()) throw CommandError("Offline context is invalid or too large");
  size_t size = 0;
  try {
    // dump throws on text that is not valid UTF-8.
    size = context.dump().size();
  } catch (const std::exception&) {
    throw CommandError("Invalid offline context");
  }
  if (size > kLargestContext) throw CommandError("Offline context is invalid or too large");

  SessionEnv env = session_env(ctx);
  std::lock_guard lock(env.state.session_lock);
  if (!env.state.active) throw CommandError("Sign in first");
  ActiveSession& active = *env.state.active;
  // An identity restored from the vault is not enough: caching moves the offline window
  // forward, so it needs an online check of this installed session.
  if (active.session.principal.is_null() || !active.verified_online)
    throw CommandError(kVerifyOnline);
  const Json& principal = active.session.principal;
  auto kind = principal.is_object() ? principal.find("kind") : principal.end();
  const Json* ours = tenant_id(principal);
  const Json* theirs = tenant_id(context);
  if (!principal.is_object() || kind == principal.end() || *kind != "member" || !ours || !theirs ||
      !same_id(*ours, *theirs))
    throw CommandError("Offline context does not match the signed-in business");
  uint64_t now = now_or_fail();

  // `theirs` points into the context, so this move has to come after the comparison. If the save
  // fails, the new context stays active in memory and the caller gets the warning.
  active.session.offline_context = std::move(context);
  active.session.cached_at = now;
  active.session.last_seen = now;
  auto warning = persist_session(env.identifier, env.store, active);
  return warning ? Json(*warning) : Json(nullptr);
}

Json offline_context_command(CommandContext& ctx, const Args&) {
  SessionEnv env = session_env(ctx);
  std::lock_guard lock(env.state.session_lock);
  if (!env.state.active) throw CommandError("Unlock your saved session first");
  ActiveSession& active = *env.state.active;
  Session& s = active.session;
  uint64_t now = now_or_fail();
  if (!s.offline_context.is_object())
    throw CommandError("Prepare this register online before working offline");
  uint64_t latest = std::max(s.cached_at, s.last_seen);
  uint64_t tolerant_now = now > UINT64_MAX - kClockTolerance ? UINT64_MAX : now + kClockTolerance;
  // With latest at 1043200, a clock of 1042899 gives 1043199 and is refused, while 1042900 still
  // passes.
  if (tolerant_now < latest)
    throw CommandError(
        "This device's clock is earlier than when it was last used. Correct the date and time, "
        "then reconnect.");
  // A clock slightly behind cached_at gets past the check above, and a plain subtraction would
  // then wrap to a huge age.
  uint64_t age = now > s.cached_at ? now - s.cached_at : 0;
  if (s.cached_at == 0 || age > kOfflineValidity)
    throw CommandError("Offline authorization has expired. Reconnect and sign in.");
  if (s.principal.is_null()) throw CommandError(kVerifyOnline);

  Json result = s.offline_context;
  result.erase("principal");
  result.erase("verifiedAt");
  result["principal"] = s.principal;
  result["verifiedAt"] = s.cached_at * 1000;
  if (s.last_seen < now) {
    s.last_seen = now;
    persist_session(env.identifier, env.store, active);  // a failure is kept in vault_save_failed
  }
  return result;
}

}  // namespace qm
