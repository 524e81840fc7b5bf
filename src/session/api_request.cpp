/*
 * Sends one API call for the signed-in session and hands back its status and body as JSON. The
 * command copies what it needs under the session lock, sends without holding it, and on a 401
 * renews the access token and resends once. Because the session can end or be replaced during a
 * request, each later write first checks that the generation still matches the copy. Failures to
 * save the session do not fail the call but travel along as a warning.
 */
#include <optional>

#include "lib/runtime.h"
#include "net/session_http.h"
#include "session/session_commands.h"
#include "session/session_rules.h"

namespace qm {

namespace {

// The prefix tells the outcomes apart: SESSION_EXPIRED is thrown when the session is gone or the
// server refused its renewal, TRANSIENT when the session was left as it was and the call can be
// tried again.
constexpr const char* kSessionEnded = "SESSION_EXPIRED: Your session ended. Sign in again.";
constexpr const char* kSessionExpired = "SESSION_EXPIRED: Your session expired. Sign in again.";
constexpr const char* kRenewNoAnswer =
    "TRANSIENT: Could not reach the server to renew your session. Your work is kept; try again "
    "when the connection returns.";
constexpr const char* kRenewIncomplete =
    "TRANSIENT: The server returned an incomplete session renewal. Try again.";

std::string renew_refused(uint16_t status) {
  return "TRANSIENT: The server could not renew your session right now (" + std::to_string(status) +
         "). Try again shortly.";
}

// What one call works from, copied under the session lock.
struct Snapshot {
  std::string base;
  Secret access_token;
  // The generation tells one session from another; the token version tells renewals apart within
  // the same session.
  uint64_t generation = 0;
  uint64_t token_version = 0;
};

// Keeps the first warning. The argument is evaluated before the call, so a save passed in here
// runs even when the slot is already taken.
void fill(std::optional<std::string>& slot, std::optional<std::string> warning) {
  if (!slot && warning) slot = std::move(warning);
}

enum class RefreshClass { Renewed, Expired, Transient };

RefreshClass classify_refresh_answer(uint16_t status, std::string_view answer) {
  if (status == 200) return RefreshClass::Renewed;
  if (status == 401 || status == 403) return RefreshClass::Expired;
  // A 400 ends the session only with this code. Any other 400, a 429 or a 500 counts as transient
  // and keeps the user signed in.
  if (status == 400 && extract_error_code(answer) == "invalid_grant") return RefreshClass::Expired;
  return RefreshClass::Transient;
}

bool same_session(const SessionState& state, uint64_t generation) {
  return state.active && state.active->generation == generation;
}

void revoke_quietly(const std::string& base, const Secret& refresh_token) {
  SessionRequest revoke;
  revoke.method = "POST";
  revoke.base = base;
  revoke.path = "/auth/revoke";
  revoke.answer_limit = kIdentityAnswerLimit;
  revoke.body = json_form_body({{"refresh_token", refresh_token.view()}});
  // The outcome is dropped on purpose: the caller throws its own error next, whether or not the
  // revocation got through.
  session_http_send(revoke);
}

// One renewal at a time (refresh lock, then session lock). Answers the access token to resend
// with; throws the call's error text otherwise.
Secret renew_access_token(const SessionEnv& env, const Snapshot& snap,
                          std::optional<std::string>& warning) {
  // Held across the whole request, while the session lock is taken only for short steps, so other
  // calls can still read the session. Take the two in this order everywhere, or two calls can
  // deadlock.
  std::lock_guard refresh(env.state.refresh_lock);
  std::string base;
  Secret refresh_token;
  {
    std::lock_guard lock(env.state.session_lock);
    if (!same_session(env.state, snap.generation)) throw CommandError(kSessionEnded);
    // Another call renewed while this one waited: resend with its token.
    if (env.state.active->token_version != snap.token_version)
      return env.state.active->session.access_token;
    base = env.state.active->session.base;
    refresh_token = env.state.active->session.refresh_token;
  }

  SessionRequest request;
  request.method = "POST";
  request.base = base;
  request.path = "/auth/token";
  request.answer_limit = kIdentityAnswerLimit;
  request.body =
      json_form_body({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token.view()}});
  SessionHttpOutcome outcome = session_http_send(request);
  request.body.reset();
  refresh_token.clear();
  if (outcome.is_failure()) throw CommandError(outcome.failure);
  // Tested ahead of the no-answer check so that an oversized answer gets its own text. All three
  // throws leave the session untouched.
  if (outcome.cause == SessionHttpOutcome::Cause::TooLarge) throw CommandError(kRenewIncomplete);
  if (outcome.is_no_answer()) throw CommandError(kRenewNoAnswer);

  switch (classify_refresh_answer(outcome.status, outcome.body.view())) {
    case RefreshClass::Transient:
      throw CommandError(renew_refused(outcome.status));
    case RefreshClass::Expired: {
      bool vault_deleted = false;
      std::optional<ActiveSession> ended;
      {
        std::lock_guard lock(env.state.session_lock);
        if (same_session(env.state, snap.generation)) {
          // Swapped out so that the old session is destroyed after the session lock is released.
          // If another session has taken its place, nothing is removed and the flag stays false,
          // which also keeps the device key.
          ended.swap(env.state.active);
          vault_deleted = delete_session_vault(env.identifier).ok();
        }
      }
      ended.reset();
      if (vault_deleted) run_blocking([&] { return delete_device_key(env.identifier, env.store); });
      throw CommandError(kSessionExpired);
    }
    case RefreshClass::Renewed:
      break;
  }

  Result<TokenBody> renewed = parse_token_body(outcome.body.view());
  if (!renewed) throw CommandError(kRenewIncomplete);
  TokenBody tokens = std::move(renewed.value());
  {
    std::lock_guard lock(env.state.session_lock);
    // Checked again because the session lock was free during the request. Both tokens and the
    // version change under one lock, so no call can copy a new token with an old version.
    if (same_session(env.state, snap.generation)) {
      ActiveSession& active = *env.state.active;
      active.session.access_token = std::move(tokens.access_token);
      active.session.refresh_token = std::move(tokens.refresh_token);
      ++active.token_version;
      fill(warning, persist_session(env.identifier, env.store, active));
      return active.session.access_token;
    }
  }
  // Signed out or replaced meanwhile: the new tokens belong to nobody.
  revoke_quietly(base, tokens.refresh_token);
  throw CommandError(kSessionEnded);
}

ApiAnswer send(const std::string& method, const std::string& base, const std::string& path,
               const Secret& token, const std::optional<std::string>& key, const Secret* body) {
  // The identity is kept in the saved session: its answer has the smaller limit.
  size_t limit = path == "/me" ? kIdentityAnswerLimit : kAnswerLimit;
  return take_or_throw(
      classify_encoded_session_response(method, base, path, token.view(), key, body, limit));
}

}  // namespace

Json api_request_command(CommandContext& ctx, const Args& args) {
  std::string path = args.text("path");
  std::string method = args.text("method");
  // Points at the value itself and is null when none was given. The value is emptied once encoded,
  // so later code must use the encoded bytes.
  Json* body = args.optional_json_in_place("body");
  std::optional<std::string> key = args.optional_text("key");
  if (!api_path_ok(path)) throw CommandError("Invalid API operation");
  if (!api_method_ok(method)) throw CommandError("Invalid request method");
  if (key && !operation_key_ok(*key)) throw CommandError("Invalid operation key");
  SessionEnv env = session_env(ctx);

  std::optional<std::string> warning;
  Snapshot snap;
  {
    std::lock_guard lock(env.state.session_lock);
    if (!env.state.active) throw CommandError("Sign in first");
    ActiveSession& active = *env.state.active;
    // An earlier save failed, so each call tries again before it sends.
    if (active.vault_save_failed) fill(warning, persist_session(env.identifier, env.store, active));
    snap.base = active.session.base;
    snap.access_token = active.session.access_token;
    snap.generation = active.generation;
    snap.token_version = active.token_version;
  }

  // Encoded once, for the request and its resend after a renewal; the values it was written from
  // are let go at once, so a large body is held only as the bytes that are sent.
  std::optional<Secret> encoded;
  if (body) {
    encoded = take_or_throw(encode_json_body(*body));
    *body = nullptr;
  }
  const Secret* sent_body = encoded ? &*encoded : nullptr;

  ApiAnswer answer = send(method, snap.base, path, snap.access_token, key, sent_body);
  if (answer.status == 401) {
    Secret renewed = renew_access_token(env, snap, warning);
    // The resend carries the same operation key and the same bytes; only the token differs. A
    // second 401 is not renewed again but goes to the caller as the answer.
    answer = send(method, snap.base, path, renewed, key, sent_body);
  }

  const bool refused = answer.status == 401 || answer.status == 403;
  // Judged on the final answer, so a 401 cured by the renewal does not count as refused. Other
  // outcomes, such as a 500, leave the stored identity alone.
  if (path == "/me" && (refused || (answer.status == 200 && method == "GET"))) {
    std::lock_guard lock(env.state.session_lock);
    if (same_session(env.state, snap.generation)) {
      ActiveSession& active = *env.state.active;
      if (refused) {
        // Only the cached identity and offline data are dropped; the session and its tokens stay.
        active.session.principal = nullptr;
        active.session.offline_context = nullptr;
        active.session.cached_at = 0;
        active.verified_online = false;
      } else {
        // The page reads the identity by the same rule, so both judge the same principal.
        const Json& b = answer.body;
        // With both members present, {"meta": {}, "data": {"id": 7}} stores {"id": 7}. A body with
        // only one of them is stored whole.
        if (b.is_object() && b.contains("meta") && b.contains("data"))
          active.session.principal = b["data"];
        else
          active.session.principal = b;
        active.verified_online = true;
      }
      fill(warning, persist_session(env.identifier, env.store, active));
    }
  }

  Json result = Json::object();
  result["status"] = answer.status;
  // Moved only now, since the identity step above still reads the body.
  result["body"] = std::move(answer.body);
  if (warning) result["warning"] = *warning;
  return result;
}

}  // namespace qm
