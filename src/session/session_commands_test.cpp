// The session commands where no server answer is involved: argument rules, unlock, sign-out
// without a server, and the offline context.
#include <gtest/gtest.h>

#include "lib/command.h"
#include "session/session_rules.h"
#include "session/session_test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::SessionHost;

const std::string kBase = "https://shop.example";
const Json kMember = {{"kind", "member"}, {"tenant", {{"id", "ten_1"}}}};

// Builds a vault key with low cost settings and a fixed salt of 0, 1, 2 and so on, so the same
// password gives the same key each time. Without a device key the vault depends on the password
// alone.
VaultKey cheap_key(const std::string& password, std::optional<Secret> device_key = {}) {
  VaultKey key;
  for (size_t i = 0; i < key.salt.size(); ++i) key.salt[i] = uint8_t(i);
  key.m_cost = 8192;
  key.t_cost = 1;
  key.p_cost = 1;
  // The costs passed here must equal the three fields above, or the key would describe a
  // derivation that did not produce its password_key.
  key.password_key = derive_password_key(password, key.salt.data(), 16, {8192, 1, 1}).value();
  key.device_key = std::move(device_key);
  return key;
}

// Two calls with the same fill give equal keys, which is how a test makes the store's entry match
// the one in a vault.
Secret device_key(uint8_t fill) {
  std::vector<uint8_t> b(32, fill);
  return Secret(b.data(), b.size());
}

// Writes a remembered session's vault as an earlier run would have left it.
void leave_vault(SessionHost& host, const std::string& base, VaultKey key, Json principal = nullptr,
                 Json offline = nullptr, uint64_t cached_at = 0) {
  Session s;
  s.base = base;
  s.access_token = Secret("stored-access");
  s.refresh_token = Secret("stored-refresh");
  s.principal = std::move(principal);
  s.offline_context = std::move(offline);
  s.cached_at = cached_at;
  // The session is only saved, not installed, so the host still has no active session afterwards.
  ActiveSession a = new_active_session(std::move(s), std::move(key));
  // An empty result from persist_session means it was saved. The identifier selects the data
  // folder, so it has to be the one the host's commands use.
  ASSERT_FALSE(persist_session("com.test.app", *host.store, a));
}

TEST(SessionCommands, PairAndLoginRefuseBadInputBeforeAnyRequest) {
  SessionHost host;
  // One host serves every case because a refused command leaves nothing behind. In the first two,
  // the address message wins over anything wrong with the code "1", since session_pair unwraps the
  // address result first. The twelve-digit code passes its rule, which lets the case with "abc"
  // reach the password rule.
  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"session_pair",
       {{"base", "shop.example"}, {"code", "1"}, {"password", ""}, {"remember", false}},
       rule_text::kInvalidAddress},
      {"session_pair",
       {{"base", "http://shop.example"}, {"code", "1"}, {"password", ""}, {"remember", false}},
       rule_text::kHttpsOnly},
      {"session_pair",
       {{"base", kBase}, {"code", "1234 5678"}, {"password", ""}, {"remember", false}},
       rule_text::kOldCode},
      {"session_pair",
       {{"base", kBase}, {"code", "12345678901"}, {"password", ""}, {"remember", false}},
       rule_text::kEnterCode},
      {"session_pair",
       {{"base", kBase}, {"code", "123456789012"}, {"password", "abc"}, {"remember", true}},
       "Choose a device unlock password with at least 8 characters"},
      {"session_login",
       {{"base", "https://a@shop.example"}, {"clientId", "c"}, {"email", "e"}, {"password", "p"}},
       rule_text::kOriginOnly},
      {"session_login",
       {{"base", kBase},
        {"clientId", "c"},
        {"email", "e"},
        {"password", "p"},
        {"devicePassword", "1234567"}},
       "Choose a device unlock password with at least 8 characters"},
      {"session_pair",
       {{"base", kBase}, {"code", "123456789012"}, {"remember", false}},
       "invalid args `password` for command `session_pair`: command session_pair missing required "
       "key password"},
      // Whether the session is kept on the device is the cashier's choice; it is never guessed.
      {"session_pair",
       {{"base", kBase}, {"code", "123456789012"}, {"password", "unlock-pass"}},
       "invalid args `remember` for command `session_pair`: command session_pair missing required "
       "key remember"},
      {"session_pair",
       {{"base", kBase}, {"code", "123456789012"}, {"password", "unlock-pass"}, {"remember", nullptr}},
       "invalid args `remember` for command `session_pair`: invalid type: null, expected a boolean"},
      {"session_pair",
       {{"base", kBase}, {"code", "123456789012"}, {"password", "unlock-pass"}, {"remember", "true"}},
       "invalid args `remember` for command `session_pair`: invalid type: string \"true\", expected "
       "a boolean"},
  };
  for (auto& c : cases) EXPECT_EQ(host.error(c.command, c.args), c.error) << c.args.dump();
  EXPECT_FALSE(host.state().active);
  // No read of the key store shows that each refusal came before a vault key was prepared.
  EXPECT_EQ(host.store->reads, 0);
}

TEST(SessionCommands, ApiRequestRulesAndNoSession) {
  SessionHost host;
  // A null key stands for no key at all, which is accepted; the empty text tried below is not.
  auto args = [](Json path, Json method, Json key = nullptr) {
    return Json{{"path", path}, {"method", method}, {"body", nullptr}, {"key", key}};
  };
  // Refused before the session is even looked at: nothing could have been sent.
  for (const char* path : {"/auth/token", "/AUTH/token", "/%61uth/token", "/auth;x=1/token",
                           "/.;/auth/token", "/AUTH/revoke", "/auth./token", "/auth%20",
                           "/auth%c0%aftoken", "/auth%ef%bc%8ftoken", "/me%7F"})
    EXPECT_EQ(host.error("api_request", args(path, "POST")), "Invalid API operation") << path;
  // Methods are matched by case, so the lower-case form is refused.
  EXPECT_EQ(host.error("api_request", args("/me", "get")), "Invalid request method");
  EXPECT_EQ(host.error("api_request", args("/me", "GET", "")), "Invalid operation key");
  EXPECT_EQ(host.error("api_request", args("/me", "GET", "k 1")), "Invalid operation key");
  // From here on "Sign in first" is the sign of success: path, method and key passed their rules
  // and only the session is lacking.
  EXPECT_EQ(host.error("api_request", args("/me", "GET")), "Sign in first");
  // Escapes that are refused in a path are accepted after the question mark, as are the bare
  // percent sign and semicolon in the next request.
  EXPECT_EQ(host.error("api_request", args("/catalog?q=1%2F2", "GET", "k-1")), "Sign in first");
  EXPECT_EQ(host.error("api_request", args("/catalog?q=1/2 kg; 100%", "GET")), "Sign in first");
}

TEST(SessionUnlock, OpensTheVaultOrSaysWhy) {
  SessionHost host;
  EXPECT_EQ(host.error("session_unlock", {{"password", "unlock-pass"}}),
            "No saved session. Sign in first.");

  // The store's entry and the key inside the vault use the same fill, 3, so the vault counts as
  // made on this device.
  host.store->entry = device_key(3);
  leave_vault(host, kBase, cheap_key("unlock-pass", device_key(3)), kMember);
  // A session from another address is put in place so that the checks below can tell whether a
  // failed unlock disturbed it.
  uint64_t before = host.install("https://other.example", nullptr);
  EXPECT_EQ(host.error("session_unlock", {{"password", "wrong-pass"}}), vault_text::kWrongPassword);
  ASSERT_TRUE(host.state().active);  // a failed unlock changes nothing
  EXPECT_EQ(host.state().active->generation, before);

  auto ok = host.call("session_unlock", {{"password", "unlock-pass"}});
  ASSERT_TRUE(ok.ok) << ok.payload;
  // The exact text also proves that no warning member was added.
  EXPECT_EQ(ok.payload, R"({"base":"https://shop.example"})");
  ActiveSession& active = *host.state().active;
  // Generations come from a counter shared by the whole process, and leave_vault used one too, so
  // only the order can be tested and not a fixed number.
  EXPECT_GT(active.generation, before);
  EXPECT_EQ(active.token_version, 0u);
  EXPECT_EQ(active.session.access_token.view(), "stored-access");
  EXPECT_EQ(active.session.principal, kMember);
  // The identity came back from the vault, yet this session has not been checked online, which is
  // the state in which caching is refused.
  EXPECT_FALSE(active.verified_online);

  // The right password is no longer enough once the device key is gone from the store.
  host.store->entry.reset();
  EXPECT_EQ(host.error("session_unlock", {{"password", "unlock-pass"}}), vault_text::kOtherDevice);
}

TEST(SessionUnlock, UpgradesAnUnboundVaultWhereTheStoreWorks) {
  SessionHost host;
  // No device key is passed, so this vault starts out bound to the password only.
  leave_vault(host, kBase, cheap_key("unlock-pass"));
  host.store->fail_read = true;
  auto unbound = host.call("session_unlock", {{"password", "unlock-pass"}});
  ASSERT_TRUE(unbound.ok);
  EXPECT_EQ(unbound.json()["warning"], vault_text::kPasswordOnlyWarning);
  // Byte 3 tells the two vault forms apart: '2' for password only, '3' once a device key is part
  // of it. The failed read left the form as it was.
  EXPECT_EQ(host.vault_bytes()[3], '2');

  host.store->fail_read = false;
  auto bound = host.call("session_unlock", {{"password", "unlock-pass"}});
  ASSERT_TRUE(bound.ok);
  // With the store readable, the same vault opens without the earlier warning.
  EXPECT_EQ(bound.payload, R"({"base":"https://shop.example"})");
  EXPECT_EQ(host.vault_bytes()[3], '3');
  // Unlocking also put a device key into the store, which had been empty until now.
  EXPECT_TRUE(host.store->entry);
}

TEST(SessionUnlock, StoredHttpOriginInstallsNothing) {
  SessionHost host;
  leave_vault(host, "http://shop.example", cheap_key("unlock-pass"));
  // An unreadable store alone would only cause a warning, as the test above shows, so the error
  // below has to come from the address.
  host.store->fail_read = true;
  EXPECT_EQ(host.error("session_unlock", {{"password", "unlock-pass"}}), rule_text::kHttpsOnly);
  EXPECT_FALSE(host.state().active);
}

TEST(SessionLogout, WithoutASessionClearsVaultAndKey) {
  SessionHost host;
  host.store->entry = device_key(1);
  leave_vault(host, kBase, cheap_key("unlock-pass", device_key(1)));
  // With no session there is no refresh token to revoke, so the command returns after the two
  // deletions and sends nothing.
  auto r = host.call("session_logout");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.payload, "null");
  EXPECT_FALSE(fs::exists(host.vault_path()));
  EXPECT_FALSE(host.store->entry);
}

TEST(SessionLogout, VaultThatCannotBeRemovedKeepsItsKeyButTheSessionEnds) {
  SessionHost host;
  host.store->entry = device_key(1);
  host.install(kBase, nullptr);
  // Makes the vault path a directory with something in it, which cannot be removed like a file.
  fs::create_directories(host.vault_path() / "blocker");
  // The error is thrown before the revoke request is built, so this test needs no server even
  // though a session is installed.
  EXPECT_EQ(host.error("session_logout"), vault_text::kClearFailed);
  // The session was taken out before the deletion was tried.
  EXPECT_FALSE(host.state().active);
  EXPECT_TRUE(host.store->entry);
}

class OfflineContext : public ::testing::Test {
 protected:
  // All expected times in these tests are counted from this start, in seconds.
  void SetUp() override { clock(1'000'000); }
  void clock(uint64_t now) {
    now_ = now;
    // The clock reads now_ on each call, so time stands still until a test calls clock() again.
    set_unix_clock_for_testing([this] { return std::optional<uint64_t>(now_); });
  }
  Json context(Json id = "ten_1") { return {{"tenant", {{"id", id}}}, {"deviceId", "reg_1"}}; }
  std::string cache(Json ctx) { return host_.error("cache_offline_context", {{"context", ctx}}); }

  SessionHost host_;
  std::atomic<uint64_t> now_{0};
};

TEST_F(OfflineContext, CachingNeedsAnOnlineCheckedMemberOfTheSameBusiness) {
  EXPECT_EQ(cache(context()), "Sign in first");
  // There is still no session here, so these two messages show that the shape of the context is
  // checked before sign-in.
  EXPECT_EQ(cache(Json::array()), "Offline context is invalid or too large");
  EXPECT_EQ(cache(nullptr), "Offline context is invalid or too large");

  // A null identity means the account is not known yet, and it gets the same message as one that
  // was not checked online.
  host_.install(kBase, nullptr);
  EXPECT_EQ(cache(context()), "Verify your account online first");
  // An identity restored from the vault, not checked online in this session.
  host_.install(kBase, kMember, std::nullopt, false);
  EXPECT_EQ(cache(context()), "Verify your account online first");

  const std::string mismatch = "Offline context does not match the signed-in business";
  host_.install(kBase, {{"kind", "staff"}, {"tenant", {{"id", "ten_1"}}}});
  EXPECT_EQ(cache(context()), mismatch);
  // Both sides lack an id in this step: two missing ids must not count as a match.
  host_.install(kBase, {{"kind", "member"}, {"tenant", Json::object()}});
  EXPECT_EQ(cache(Json{{"tenant", Json::object()}}), mismatch);
  // The integer 7 matches neither the text "7" nor the fraction 7.0, only another integer 7. The
  // null answer to the last call means it was cached without a warning.
  host_.install(kBase, {{"kind", "member"}, {"tenant", {{"id", 7}}}});
  EXPECT_EQ(cache(context("7")), mismatch);
  EXPECT_EQ(cache(context(7.0)), mismatch);
  EXPECT_EQ(host_.call("cache_offline_context", {{"context", context(7)}}).payload, "null");
}

TEST_F(OfflineContext, SizeLimitIsSixtyFourKibibytesOfCompactJson) {
  host_.install(kBase, kMember);
  Json ctx = context();
  ctx["pad"] = "";
  // Measured with an empty pad. Each x adds one byte and needs no escape, so 65536 - base of them
  // bring the text to exactly the limit, which is accepted, and one more exceeds it.
  size_t base = ctx.dump().size();
  ctx["pad"] = std::string(65536 - base, 'x');
  ASSERT_EQ(ctx.dump().size(), 65536u);
  EXPECT_TRUE(host_.call("cache_offline_context", {{"context", ctx}}).ok);
  ctx["pad"] = std::string(65537 - base, 'x');
  EXPECT_EQ(cache(ctx), "Offline context is invalid or too large");
}

TEST_F(OfflineContext, RestoreWindowAndClockRules) {
  EXPECT_EQ(host_.error("offline_context"), "Unlock your saved session first");
  host_.install(kBase, kMember);
  EXPECT_EQ(host_.error("offline_context"), "Prepare this register online before working offline");
  ASSERT_TRUE(host_.call("cache_offline_context", {{"context", context()}}).ok);

  // The age is exactly 43200, the last second at which restoring is allowed.
  clock(1'000'000 + 43'200);
  auto ok = host_.call("offline_context");
  ASSERT_TRUE(ok.ok) << ok.payload;
  Json restored = ok.json();
  EXPECT_EQ(restored["deviceId"], "reg_1");
  EXPECT_EQ(restored["principal"], kMember);
  // The answer gives the time of caching in milliseconds, so 1000000 seconds become 1000000000.
  EXPECT_EQ(restored["verifiedAt"], 1'000'000'000u);
  EXPECT_EQ(host_.state().active->session.last_seen, 1'043'200u);

  // One second more gives an age of 43201. The refusal comes before last_seen is updated, so it
  // stays at 1043200 for the steps below.
  clock(1'000'000 + 43'201);
  EXPECT_EQ(host_.error("offline_context"),
            "Offline authorization has expired. Reconnect and sign in.");

  // Back to within the window, but behind the last recorded time.
  const std::string behind =
      "This device's clock is earlier than when it was last used. Correct the date and time, then "
      "reconnect.";
  // 1042899 plus the tolerance of 300 is 1043199, one short of last_seen.
  clock(1'043'200 - 301);
  EXPECT_EQ(host_.error("offline_context"), behind);
  // 1042901 plus 300 is 1043201, which is enough, and the age of 42901 is within the window.
  clock(1'043'200 - 299);
  EXPECT_TRUE(host_.call("offline_context").ok);
  EXPECT_EQ(host_.state().active->session.last_seen, 1'043'200u);  // never lowered
}

TEST_F(OfflineContext, RestoreRewritesTheVaultAsTheClockAdvances) {
  // A vault key makes this session a remembered one, so each save reaches the file.
  host_.install(kBase, kMember, cheap_key("unlock-pass"));
  ASSERT_TRUE(host_.call("cache_offline_context", {{"context", context()}}).ok);
  auto first = host_.vault_bytes();
  clock(1'000'010);
  ASSERT_TRUE(host_.call("offline_context").ok);
  auto second = host_.vault_bytes();
  EXPECT_NE(first, second);
  // last_seen already equals the clock, so the restore skips the save and the bytes stay the same.
  ASSERT_TRUE(host_.call("offline_context").ok);  // same second: nothing to record
  EXPECT_EQ(host_.vault_bytes(), second);
  // A new, empty store is enough because this vault was made without a device key.
  testing::FakeDeviceKeyStore store;
  Result<OpenedVault> opened = open_session_vault(second, "unlock-pass", store);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->session.last_seen, 1'000'010u);
  // Only last_seen has moved; restoring does not extend the window, which still counts from the
  // time of caching.
  EXPECT_EQ(opened->session.cached_at, 1'000'000u);
}

}  // namespace
}  // namespace qm
