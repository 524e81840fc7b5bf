/*
 * Runs pairing, sign-in, unlock and sign-out, and registers them beside the request and offline
 * commands. Pairing and sign-in check the server address, prepare a vault key if the session is to
 * be remembered, trade their credentials for tokens and end in install_session. Unlock rebuilds a
 * session from the vault file without asking the server. The commands share the active session in
 * SessionState, which is swapped under session_lock. Failures that stop a command are thrown as
 * CommandError, while a session that works but could not be saved comes back with a warning.
 */
#include "session/session_commands.h"

#include <fstream>
#include <iterator>

#include "devicekey/devicekey.h"
#include "lib/context.h"
#include "lib/runtime.h"
#include "net/session_http.h"
#include "session/session_rules.h"

namespace qm {

// These handlers have external linkage, so they are declared outside the unnamed namespace. A
// parameter list that drifts from its definition shows up only at link time.
Json api_request_command(CommandContext& ctx, const Args& args);
Json cache_offline_context_command(CommandContext& ctx, const Args& args);
Json offline_context_command(CommandContext& ctx, const Args& args);

namespace {

constexpr const char* kChoosePassword =
    "Choose a device unlock password with at least 8 characters";
constexpr const char* kMissingToken = "Missing access token";
constexpr const char* kTooManyAttempts = "Too many attempts. Wait a minute, then try again.";
// Without an answer it is unknown whether the server has already used up the code, hence the
// advice to get a new one.
constexpr const char* kPairNoAnswer =
    "Connection failed. Check the server address and network. If it keeps failing, get a new "
    "code.";
constexpr const char* kPairRefused =
    "Connection failed. Get a new cashier connection code from the app and check API access.";
constexpr const char* kInvalidCode =
    "INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get a new "
    "code from the app.";
constexpr const char* kLoginNoAnswer = "Connection failed. Check the server address and network.";
constexpr const char* kLoginRefused =
    "Sign-in failed. Check your account, application ID and API access.";
constexpr const char* kSignInAnswerTooLarge =
    "The server's sign-in answer is too large to read. Check the server address.";
constexpr const char* kNoSavedSession = "No saved session. Sign in first.";

// The token exchange shared by pairing and sign-in. `refused` names the message for a status
// other than 200 from the answer bytes.
template <typename Refused>
TokenBody exchange_tokens(const std::string& origin, Secret body, const char* no_answer,
                          Refused refused) {
  SessionRequest request;
  request.method = "POST";
  request.base = origin;
  request.path = "/auth/token";
  request.answer_limit = kIdentityAnswerLimit;
  request.body = std::move(body);
  SessionHttpOutcome outcome = session_http_send(request);
  // Drops the credentials before the outcome is judged, so none of the throws below leaves with
  // them still held.
  request.body.reset();
  // The order of these checks picks the message: a stated failure, an oversized answer, no answer,
  // then a refusal. Status and body are read only once the first three are ruled out.
  if (outcome.is_failure()) throw CommandError(outcome.failure);
  if (outcome.cause == SessionHttpOutcome::Cause::TooLarge)
    throw CommandError(kSignInAnswerTooLarge);
  if (outcome.is_no_answer()) throw CommandError(no_answer);
  if (outcome.status != 200) throw CommandError(refused(outcome.status, outcome.body.view()));
  Result<TokenBody> tokens = parse_token_body(outcome.body.view());
  if (!tokens) throw CommandError(kMissingToken);
  return std::move(tokens.value());
}

// Sets just the address and both tokens; identity, offline context and times keep the defaults of
// Session.
Session new_session(const std::string& origin, TokenBody tokens) {
  Session s;
  s.base = origin;
  s.access_token = std::move(tokens.access_token);
  s.refresh_token = std::move(tokens.refresh_token);
  return s;
}

Json warning_or_null(const std::optional<std::string>& warning) {
  return warning ? Json(*warning) : Json(nullptr);
}

// Takes the password by reference so that the caller's own copy is emptied: cleared when nothing
// is remembered, moved into the key preparation otherwise. An empty result means the session will
// not be saved.
std::optional<PreparedVaultKey> prepare_if_remembered(const SessionEnv& env, bool remember,
                                                      Secret& password) {
  if (!remember) {
    password.clear();
    return std::nullopt;
  }
  if (!device_password_ok(password.view())) throw CommandError(kChoosePassword);
  return take_or_throw(
      run_blocking([&] { return prepare_vault_key(env.store, std::move(password)); }));
}

// Installs the session that pairing or sign-in obtained, with its vault key when remembered.
Json finish_sign_in(SessionEnv& env, const std::string& origin, TokenBody tokens,
                    std::optional<PreparedVaultKey> prepared) {
  // Without a prepared key this stays empty, which makes install_session remove any earlier vault
  // and device key.
  std::optional<VaultKey> key;
  std::optional<std::string> warning;
  if (prepared) {
    key = std::move(prepared->key);
    warning = std::move(prepared->warning);
  }
  return warning_or_null(
      install_session(env, new_session(origin, std::move(tokens)), std::move(key), warning));
}

Json session_pair(CommandContext& ctx, const Args& args) {
  std::string base = args.text("base");
  Secret code = args.secret_text("code");
  Secret password = args.secret_text("password");
  bool remember = args.flag("remember");
  SessionEnv env = session_env(ctx);

  // Both are checked before either refuses, so the typed code is wiped whichever fails.
  Result<std::string> checked_origin = check_server_origin(base);
  Result<Secret> checked_code = check_connection_code(code.view());
  code.clear();
  std::string origin = take_or_throw(std::move(checked_origin));
  Secret normalized = take_or_throw(std::move(checked_code));

  // Has to come before the exchange: a password that is too short or a key that cannot be prepared
  // then ends the command while the connection code is still unused.
  std::optional<PreparedVaultKey> prepared = prepare_if_remembered(env, remember, password);
  Secret body =
      json_form_body({{"code", normalized.view()}, {"grant_type", "pos_connection_code"}});
  // The code is now part of the body, which exchange_tokens drops after sending.
  normalized.clear();
  TokenBody tokens = exchange_tokens(origin, std::move(body), kPairNoAnswer,
                                     [](uint16_t status, std::string_view answer) {
                                       // The error code is looked at before the status, so a 429
                                       // answer that names an invalid code is reported as an
                                       // invalid code.
                                       if (extract_error_code(answer) == "invalid_connection_code")
                                         return kInvalidCode;
                                       return status == 429 ? kTooManyAttempts : kPairRefused;
                                     });
  return finish_sign_in(env, origin, std::move(tokens), std::move(prepared));
}

Json session_login(CommandContext& ctx, const Args& args) {
  std::string base = args.text("base");
  std::string client_id = args.text("clientId");
  std::string email = args.text("email");
  Secret password = args.secret_text("password");
  std::optional<Secret> device_password = args.optional_secret_text("devicePassword");
  SessionEnv env = session_env(ctx);

  std::string origin = take_or_throw(check_server_origin(base));
  // Sign-in has no remember flag: an absent or empty device password means not remembered. A text
  // such as "1234567" does count as remembered, and is then refused for its length. This must be
  // worked out before the next line moves the password away.
  bool remember = device_password && !device_password->empty();
  Secret unlock = device_password ? std::move(*device_password) : Secret();
  std::optional<PreparedVaultKey> prepared = prepare_if_remembered(env, remember, unlock);

  Secret body = json_form_body({{"client_id", client_id},
                                {"email", email},
                                {"grant_type", "password"},
                                {"password", password.view()}});
  password.clear();
  TokenBody tokens = exchange_tokens(origin, std::move(body), kLoginNoAnswer,
                                     [](uint16_t status, std::string_view) {
                                       return status == 429 ? kTooManyAttempts : kLoginRefused;
                                     });
  return finish_sign_in(env, origin, std::move(tokens), std::move(prepared));
}

// Nothing is installed until the vault has been opened and its address accepted, so a wrong
// password or a bad address leaves the session in use untouched.
Json session_unlock(CommandContext& ctx, const Args& args) {
  Secret password = args.secret_text("password");
  SessionEnv env = session_env(ctx);

  std::filesystem::path path = take_or_throw(session_vault_path(env.identifier));
  std::vector<uint8_t> bytes;
  {
    // The inner scope closes the file before persist_session may rewrite it further down.
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!std::filesystem::is_regular_file(path, ec) || !in) throw CommandError(kNoSavedSession);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw CommandError(kNoSavedSession);
  }
  Result<OpenedVault> vault = run_blocking([&] {
    Result<OpenedVault> v = open_session_vault(bytes, password.view(), env.store);
    password.clear();
    return v;
  });
  password.clear();
  OpenedVault opened = take_or_throw(std::move(vault));
  // The address from the vault must pass the same rule as a typed one; a stored http address is
  // refused here.
  std::string origin = take_or_throw(check_server_origin(opened.session.base));

  ActiveSession active = new_active_session(std::move(opened.session), std::move(opened.key));
  std::optional<std::string> save_warning;
  // Needs `active` intact, so it runs before the move below. A failed save becomes a warning and
  // the unlock still succeeds.
  if (opened.upgraded) save_warning = persist_session(env.identifier, env.store, active);
  replace_active_session(env.state, std::move(active));

  Json result = Json::object();
  result["base"] = origin;
  // Only one warning fits the answer, and the one from opening the vault wins. With neither, the
  // member is absent.
  if (opened.warning)
    result["warning"] = *opened.warning;
  else if (save_warning)
    result["warning"] = *save_warning;
  return result;
}

Json session_logout(CommandContext& ctx, const Args&) {
  SessionEnv env = session_env(ctx);
  // Taking the session out first means it has ended even if a later step throws, and the slow
  // steps then run without the lock.
  std::optional<ActiveSession> taken;
  {
    std::lock_guard lock(env.state.session_lock);
    taken.swap(env.state.active);
  }
  // A throw here skips the key deletion below, so a vault that could not be removed keeps the
  // device key it may need.
  take_or_throw(delete_session_vault(env.identifier));  // answers at once; `taken` is wiped
  run_blocking([&] { return delete_device_key(env.identifier, env.store); });
  if (!taken) return nullptr;

  SessionRequest revoke;
  revoke.method = "POST";
  revoke.base = taken->session.base;
  revoke.path = "/auth/revoke";
  revoke.answer_limit = kIdentityAnswerLimit;
  revoke.body = json_form_body({{"refresh_token", taken->session.refresh_token.view()}});
  // The address and refresh token have been copied into the request, so the other secrets go
  // before the wait for the server.
  taken.reset();
  session_http_send(revoke);  // best effort: every outcome is ignored
  return nullptr;
}

}  // namespace

// The result holds references into ctx and its state, so it must not outlive them.
SessionEnv session_env(CommandContext& ctx) {
  return SessionEnv{ctx.app.identifier, ctx.state.get<SessionState>(),
                    *ctx.state.get<DeviceKey>().store};
}

std::optional<std::string> install_session(const SessionEnv& env, Session session,
                                           std::optional<VaultKey> key,
                                           std::optional<std::string> warning) {
  ActiveSession active = new_active_session(std::move(session), std::move(key));
  std::optional<std::string> out;
  // Saving comes before the swap because replace_active_session takes `active` away.
  if (active.vault_key) {
    std::optional<std::string> saved = persist_session(env.identifier, env.store, active);
    // A failed save outranks the warning from preparing the key.
    out = saved ? saved : warning;
  } else if (Result<void> deleted = delete_session_vault(env.identifier); !deleted) {
    out = deleted.error();
  } else {
    // Reached only once the vault is gone, so no vault is left behind without its device key.
    out = run_blocking([&] { return delete_device_key(env.identifier, env.store); });
  }
  // Runs on every branch: a session that could not be saved is still usable until the program
  // ends.
  replace_active_session(env.state, std::move(active));
  return out;
}

void register_session_commands(CommandTable& table) {
  table.add("session_pair", session_pair);
  table.add("session_login", session_login);
  table.add("session_unlock", session_unlock);
  table.add("session_logout", session_logout);
  table.add("api_request", api_request_command);
  table.add("cache_offline_context", cache_offline_context_command);
  table.add("offline_context", offline_context_command);
}

}  // namespace qm
