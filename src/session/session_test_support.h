#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/commands.h"
#include "devicekey/devicekey.h"
#include "lib/app.h"
#include "lib/test_support.h"
#include "session/fake_device_key_store.h"
#include "session/session_state.h"
#include "session/vault.h"

namespace qm::testing {

// The host with its session commands, a fake credential store and a private data folder.
class SessionHost {
 public:
  SessionHost() {
    char tmpl[] = "/tmp/qm-session-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    restart();
  }
  // A new process, as far as the host knows: no session in memory; the data folder and the
  // credential store stay.
  void restart() {
    AppContext ctx;
    ctx.identifier = "com.test.app";
    AppBuilder builder;
    builder.manage(std::make_shared<SessionState>())
        .plugin(devicekey_plugin(ctx.identifier, store))
        .invoke_handler(app_command_table());
    app = builder.build(ctx);
  }
  ~SessionHost() {
    set_unix_clock_for_testing(nullptr);
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  struct Result {
    bool ok;
    std::string payload;
    Json json() const { return Json::parse(payload); }
  };
  Result call(const std::string& name, const Json& args = Json::object()) {
    Answer answer;
    app->invoke(name, args, answer.reply());
    if (!answer.wait(std::chrono::seconds(60))) return {false, "(no answer)"};
    return {answer.ok(), answer.payload()};
  }
  // The error text of a call that must fail (JSON string payloads are the texts themselves).
  std::string error(const std::string& name, const Json& args = Json::object()) {
    Result r = call(name, args);
    return r.ok ? "(succeeded: " + r.payload + ")" : r.payload;
  }

  SessionState& state() { return app->state().get<SessionState>(); }
  std::filesystem::path vault_path() const { return dir_ / "com.test.app" / "session.vault"; }
  std::vector<uint8_t> vault_bytes() const {
    std::ifstream in(vault_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Installs a session straight into the state, as a sign-in would.
  uint64_t install(const std::string& base, Json principal, std::optional<VaultKey> key = {},
                   bool verified = true) {
    Session s;
    s.base = base;
    s.access_token = Secret("access-1");
    s.refresh_token = Secret("refresh-1");
    s.principal = std::move(principal);
    ActiveSession active = new_active_session(std::move(s), std::move(key));
    active.verified_online = verified;
    uint64_t generation = active.generation;
    replace_active_session(state(), std::move(active));
    return generation;
  }

  std::shared_ptr<FakeDeviceKeyStore> store = std::make_shared<FakeDeviceKeyStore>();
  std::unique_ptr<Application> app;

 private:
  std::filesystem::path dir_;
};

}  // namespace qm::testing
