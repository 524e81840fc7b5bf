// The session commands against the test business server: pairing, sign-in, the API proxy with
// its token renewal, and what a sign-out does to calls in flight.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/json_text.h"
#include "net/session_http.h"
#include "net/test_server.h"
#include "session/session_test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::SessionHost;
using testing::TestServer;

// Two endings with different causes: kEnded is for a request whose session was signed out while it
// ran, kExpired for a session whose renewal the server refused with invalid_grant.
constexpr const char* kEnded = "SESSION_EXPIRED: Your session ended. Sign in again.";
constexpr const char* kExpired = "SESSION_EXPIRED: Your session expired. Sign in again.";

// Each test gets a new host and a freshly reset server with an unused connection code, while the
// server process itself is shared. Faults, counters and tokens live in that server, so a test that
// needs exact counts clears them after its own pairing.
class SessionServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The CA file is put in the environment before the HTTP layer is reset, so that what the layer
  // reads afterwards belongs to this server. The host comes last, once the server and the HTTP
  // layer are ready for it.
  void SetUp() override {
    ::setenv("QUILLMARCH_EXTRA_CA", server_->ca_file().c_str(), 1);
    reset_session_http_for_testing();
    code_ = server_->control("POST", "/reset", Json::object())["connectionCode"].get<std::string>();
    host_ = std::make_unique<SessionHost>();
  }
  // The host is released before the HTTP layer is reset, so this reset does not happen under a
  // live host.
  void TearDown() override {
    host_.reset();
    reset_session_http_for_testing();
  }

  // The address goes out with a trailing slash and the code with a blank after its fourth digit,
  // so each use also exercises the clean-up of both. Tests that unlock the vault later depend on
  // the default password given here.
  SessionHost::Result pair(bool remember = false, const std::string& password = "unlock-pass") {
    return host_->call("session_pair", {{"base", server_->base_url() + "/"},
                                        {"code", code_.substr(0, 4) + " " + code_.substr(4)},
                                        {"password", password},
                                        {"remember", remember}});
  }
  // A 401 or 403 from the server still comes back with ok set and the number in the payload's
  // status. A result that is not ok carries an error text from the host instead, so tests look at
  // both.
  SessionHost::Result api(const std::string& method, const std::string& path, Json body = nullptr) {
    return host_->call("api_request",
                       {{"path", path}, {"method", method}, {"body", body}, {"key", nullptr}});
  }
  // "refresh" is looked up among the token grants and anything else among the paths. A counter the
  // server has not started yet reads as 0, which lets a test assert that nothing was sent.
  static int count(const std::string& what) {
    Json c = server_->counters();
    if (what == "refresh") return c["grants"].value("refresh_token", 0);
    return c["paths"].value(what, 0);
  }
  // Matches keep the server's order, so back() is the latest one; it needs at least one match, or
  // the call is undefined. The path is compared without its query, which the server records
  // separately.
  static std::vector<Json> requests_to(const std::string& method, const std::string& path) {
    std::vector<Json> out;
    for (auto& r : server_->requests())
      if (r["method"] == method && r["path"] == path) out.push_back(r);
    return out;
  }

  static TestServer* server_;
  std::string code_;
  std::unique_ptr<SessionHost> host_;
};

TestServer* SessionServer::server_ = nullptr;

TEST_F(SessionServer, PairingRememberedWritesADeviceBoundVault) {
  auto r = pair(true);
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "null");
  Json sent = requests_to("POST", "/auth/token").back();
  // The body is compared as exact text and not parsed, so the order of members and the absence of
  // extra ones are held as well.
  EXPECT_EQ(sent["body"],
            Json(R"({"code":")" + code_ + R"(","grant_type":"pos_connection_code"})"));
  EXPECT_FALSE(sent["headers"].contains("authorization"));
  EXPECT_EQ(host_->vault_bytes()[3], '3');
  ASSERT_TRUE(host_->state().active);
  // pair() sent the address with a slash at the end; the session keeps the bare origin.
  EXPECT_EQ(host_->state().active->session.base, server_->base_url());

  // The code is single-use: pairing again is refused, and the installed session stays.
  uint64_t generation = host_->state().active->generation;
  EXPECT_EQ(
      pair().payload,
      "INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get "
      "a new code from the app.");
  // An install would have brought a higher generation, so an equal number shows that the refused
  // pairing replaced nothing.
  EXPECT_EQ(host_->state().active->generation, generation);
}

TEST_F(SessionServer, PairingNotRememberedRemovesAnOlderVaultAndKey) {
  // Leftovers of an earlier remembered session are planted by hand. Both the key and the file must
  // go, as either one left behind would outlast a pairing that was not to be remembered.
  host_->store->entry = Secret(std::string(32, 'k'));
  fs::create_directories(host_->vault_path().parent_path());
  { std::ofstream(host_->vault_path()) << "older vault"; }
  // One character is too short for device_password_ok, yet the pairing succeeds: the length rule
  // does not apply when nothing is to be saved.
  auto r = pair(false, "x");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "null");
  EXPECT_FALSE(fs::exists(host_->vault_path()));
  EXPECT_FALSE(host_->store->entry);
}

TEST_F(SessionServer, PairingAnswersByStatusAndErrorCode) {
  // The error code is weighed before the status: a 429 naming invalid_connection_code gets the
  // used-code message, while a 429 with another code gets the advice to wait. A 200 is still a
  // failure unless both tokens are non-empty.
  struct Case {
    Json rule;
    std::string error;
  } cases[] = {
      {{{"status", 400}, {"body", {{"error", "Invalid_Connection_Code"}}}},
       "INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get a "
       "new code from the app."},
      {{{"status", 429}, {"body", {{"error", {{"code", "invalid_connection_code"}}}}}},
       "INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get a "
       "new code from the app."},
      {{{"status", 429}, {"body", {{"error", "slow_down"}}}},
       "Too many attempts. Wait a minute, then try again."},
      {{{"status", 403}, {"body", "nope"}},
       "Connection failed. Get a new cashier connection code from the app and check API access."},
      {{{"status", 200}, {"body", {{"access_token", "a"}, {"refresh_token", ""}}}},
       "Missing access token"},
  };
  for (auto& c : cases) {
    Json rule = c.rule;
    rule["path"] = "/auth/token";
    rule["mode"] = "respond";
    // Each fault serves one request and is then spent, so a row cannot spill over into the next.
    rule["times"] = 1;
    server_->fault(rule);
    EXPECT_EQ(host_->error("session_pair", {{"base", server_->base_url()},
                                            {"code", code_},
                                            {"password", ""},
                                            {"remember", false}}),
              c.error)
        << rule.dump();
  }
  server_->fault({{"path", "/auth/token"}, {"mode", "close-before"}, {"times", 1}});
  EXPECT_EQ(pair().payload,
            "Connection failed. Check the server address and network. If it keeps failing, get a "
            "new code.");
  // None of the failures may leave a session, not even the 200 answer that carried an access
  // token.
  EXPECT_FALSE(host_->state().active);
}

// 100,000 levels of brackets: copying or writing such a value recurses past any stack.
TEST_F(SessionServer, AnswersNestedTooDeepEndInTheOrdinaryErrorAndTheNextCallWorks) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Both tokens are present and valid, and the depth sits in a member nobody reads. The answer
  // must be refused as a whole all the same, because parsing covers that member too.
  const std::string deep_tokens = R"({"access_token":"a","refresh_token":"r","x":)" + deep + "}";
  auto answer_once = [&](const std::string& path, int status, const std::string& body) {
    server_->fault({{"path", path},
                    {"mode", "respond"},
                    {"status", status},
                    {"body", body},
                    {"contentType", "application/json"},
                    {"times", 1}});
  };
  const std::string invalid =
      "Invalid server response. Reconcile a submitted operation before retrying.";

  answer_once("/auth/token", 200, deep_tokens);
  EXPECT_EQ(pair().payload, "Missing access token");
  answer_once("/auth/token", 400, R"({"error":"invalid_connection_code","x":)" + deep + "}");
  // The error code in this answer cannot be read because the text around it is too deep, so the
  // 400 falls back to the general message.
  EXPECT_EQ(pair().payload,
            "Connection failed. Get a new cashier connection code from the app and check API "
            "access.");
  // The two prepared answers stood in for the server's own handling, so the connection code has
  // not been spent and still pairs.
  ASSERT_TRUE(pair().ok);

  // The answer of one path is also kept as the session's identity, while the other is only handed
  // on. Both must refuse the depth and leave the next call working.
  for (const char* path : {"/me", "/catalogue/products"}) {
    answer_once(path, 200, deep);
    EXPECT_EQ(api("GET", path).payload, invalid) << path;
    auto next = api("GET", path);
    ASSERT_TRUE(next.ok) << next.payload;
    EXPECT_EQ(next.json()["status"], 200) << path;
  }

  server_->control("POST", "/tokens/expire", Json::object());
  answer_once("/auth/token", 200, deep_tokens);
  // The expired token makes this call ask for a renewal, and it is the renewal's answer that is
  // too deep. The session is kept, which is why the same call can renew and succeed straight
  // afterwards.
  EXPECT_EQ(api("GET", "/me").payload,
            "TRANSIENT: The server returned an incomplete session renewal. Try again.");
  auto renewed = api("GET", "/me");
  ASSERT_TRUE(renewed.ok) << renewed.payload;
  EXPECT_EQ(renewed.json()["status"], 200);
}

// What the host takes from a server it must read back from the vault: an identity nested exactly
// to the limit is saved and unlocks; one level more is refused before anything is saved.
TEST_F(SessionServer, AnIdentityNestedToTheDepthLimitSavesAndUnlocksOnePastIsRefused) {
  ASSERT_TRUE(pair(true).ok);
  ASSERT_TRUE(api("GET", "/me").ok);
  // The identity the vault holds before the cases run; the refused row must still unlock to it.
  const Json earlier = host_->state().active->session.principal;
  const std::string invalid =
      "Invalid server response. Reconcile a submitted operation before retrying.";
  // The object is the first level, so depth - 1 arrays go inside it: a depth of 3 gives
  // {"kind":"member","x":[[]]}.
  auto nested = [](size_t depth) {
    return R"({"kind":"member","x":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  // The refused depth has to come first. Once the accepted row has run, the vault holds the nested
  // identity and no longer the earlier one that the refused row expects to find.
  struct Case {
    size_t depth;
    bool saved;
  } cases[] = {{kMaxJsonDepth + 1, false}, {kMaxJsonDepth, true}};
  for (const Case& c : cases) {
    const auto vault = host_->vault_bytes();
    server_->fault({{"path", "/me"},
                    {"mode", "respond"},
                    {"status", 200},
                    {"body", nested(c.depth)},
                    {"contentType", "application/json"},
                    {"times", 1}});
    auto me = api("GET", "/me");
    if (c.saved) {
      ASSERT_TRUE(me.ok) << me.payload;
      // The warning member reports a failed save, so its absence matters here as much as the
      // status does.
      EXPECT_FALSE(me.json().contains("warning")) << me.payload.substr(0, 200);
      EXPECT_NE(host_->vault_bytes(), vault);
    } else {
      EXPECT_EQ(me.payload, invalid);
      EXPECT_EQ(host_->vault_bytes(), vault);
    }
    // The restart drops the session in memory, so what the unlock brings back can come only from
    // the vault file.
    host_->restart();
    auto unlocked = host_->call("session_unlock", {{"password", "unlock-pass"}});
    ASSERT_TRUE(unlocked.ok) << c.depth << ": " << unlocked.payload;
    EXPECT_EQ(host_->state().active->session.principal,
              c.saved ? Json::parse(nested(c.depth)) : earlier)
        << c.depth;
  }
}

TEST_F(SessionServer, SignInWithAccountAndApplicationId) {
  Json account = server_->control("GET", "/business");
  // The device password decides about saving: a sign-in with an empty one succeeds below and
  // leaves no vault file.
  auto login = [&](const std::string& password, Json device = nullptr) {
    return host_->call("session_login", {{"base", server_->base_url()},
                                         {"clientId", "qm-pos-test"},
                                         {"email", "owner@quillmarch.test"},
                                         {"password", password},
                                         {"devicePassword", device}});
  };
  EXPECT_EQ(login("wrong").payload,
            "Sign-in failed. Check your account, application ID and API access.");
  server_->fault({{"path", "/auth/token"},
                  {"mode", "respond"},
                  {"status", 429},
                  {"body", "{}"},
                  {"times", 1}});
  // The body is an empty object and names no error code, so the status 429 alone picks this
  // message.
  EXPECT_EQ(login("wrong").payload, "Too many attempts. Wait a minute, then try again.");
  // The fallback is used only when the variable is unset; one that is set but empty is passed on
  // as it is and the sign-in fails.
  const char* password = std::getenv("QM_TEST_OWNER_PASSWORD");
  auto ok = login(password ? password : "owner-pass-123", "");
  ASSERT_TRUE(ok.ok) << ok.payload;
  EXPECT_FALSE(fs::exists(host_->vault_path()));
  Json sent = requests_to("POST", "/auth/token").back();
  // The recorded body is the text that was sent, so it has to be parsed before its members can be
  // read.
  Json body = Json::parse(sent["body"].get<std::string>());
  EXPECT_EQ(body["grant_type"], "password");
  EXPECT_EQ(body["client_id"], "qm-pos-test");
}

TEST_F(SessionServer, IdentityIsKeptInStepWithMe) {
  ASSERT_TRUE(pair().ok);
  auto me = api("GET", "/me");
  ASSERT_TRUE(me.ok) << me.payload;
  Json result = me.json();
  EXPECT_EQ(result["status"], 200);
  EXPECT_FALSE(result.contains("warning"));
  // The caller receives the whole envelope, but the session keeps only what is under data.
  EXPECT_EQ(host_->state().active->session.principal, result["body"]["data"]);
  EXPECT_TRUE(host_->state().active->verified_online);

  // A query part makes it another path for this upkeep; a 403 to any method clears.
  server_->fault({{"path", "/me"},
                  {"mode", "respond"},
                  {"status", 403},
                  {"body", Json::object()},
                  {"times", 1}});
  // The caller sees the 403 either way; what differs is whether the stored identity is touched.
  EXPECT_EQ(api("GET", "/me?x=1").json()["status"], 403);
  EXPECT_FALSE(host_->state().active->session.principal.is_null());
  server_->fault({{"path", "/me"},
                  {"mode", "respond"},
                  {"status", 403},
                  {"body", Json::object()},
                  {"times", 1}});
  EXPECT_EQ(api("POST", "/me", Json::object()).json()["status"], 403);
  EXPECT_TRUE(host_->state().active->session.principal.is_null());
  // The flag falls together with the identity, so the offline context cannot be cached on the
  // strength of a check the server has since taken back.
  EXPECT_FALSE(host_->state().active->verified_online);

  server_->fault({{"path", "/me"},
                  {"mode", "respond"},
                  {"status", 200},
                  {"body", {{"kind", "member"}, {"id", "m"}}},
                  {"times", 1}});
  api("GET", "/me");
  // This body has no data member, so it is taken whole as the identity.
  EXPECT_EQ(host_->state().active->session.principal, Json({{"kind", "member"}, {"id", "m"}}));

  // An envelope is read as its data whatever its meta holds; meta alone is no envelope.
  Json member = {{"kind", "member"}, {"id", "m2"}};
  struct Case {
    Json body;
    Json kept;
  };
  for (const Case& c : {Case{{{"data", member}, {"meta", Json::object()}}, member},
                        Case{{{"data", member}, {"meta", {{"requestId", "r"}}}}, member},
                        Case{{{"kind", "member"}, {"meta", {{"total", 1}}}},
                             {{"kind", "member"}, {"meta", {{"total", 1}}}}}}) {
    server_->fault({{"path", "/me"}, {"mode", "respond"}, {"status", 200}, {"body", c.body}, {"times", 1}});
    api("GET", "/me");
    EXPECT_EQ(host_->state().active->session.principal, c.kept) << c.body.dump();
  }
}

// The identity and the tokens are kept in the saved session, read whole at every unlock: their
// answers have the smaller limit, and one past it is refused before anything is kept.
TEST_F(SessionServer, IdentityAndTokenAnswersPastTheirLimitKeepNothing) {
  // Arms one answer of the given size; the request after it reaches the server's normal handling
  // again.
  auto large_once = [&](const std::string& path, size_t bytes) {
    server_->fault({{"path", path}, {"mode", "large"}, {"bytes", bytes}, {"times", 1}});
  };
  large_once("/auth/token", kIdentityAnswerLimit + 1);
  EXPECT_EQ(pair(true).payload,
            "The server's sign-in answer is too large to read. Check the server address.");
  EXPECT_FALSE(fs::exists(host_->vault_path()));
  // The same code still works, because the oversized answer took the place of a real exchange.
  ASSERT_TRUE(pair(true).ok);
  const Json principal = host_->state().active->session.principal;
  // The size is enough to compare here: an identity or token of this length, had it been saved,
  // would have made the file grow.
  const auto vault_size = fs::file_size(host_->vault_path());

  struct Case {
    const char* path;
    size_t bytes;
    std::string error;
  };
  // One byte past the limit is the smallest size refused. The token row gets the renewal's own
  // message, since the caller asked for /me and not for a token.
  const Case cases[] = {
      {"/me", kIdentityAnswerLimit + 1, kAnswerTooLarge},
      {"/me", 2 * kIdentityAnswerLimit, kAnswerTooLarge},
      {"/auth/token", kIdentityAnswerLimit + 1,
       "TRANSIENT: The server returned an incomplete session renewal. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.bytes));
    // A renewal is sent only after a 401, so the access token is expired first for this row. The
    // comparison goes through std::string because two const char* would be compared by address.
    if (std::string(c.path) == "/auth/token") server_->control("POST", "/tokens/expire", Json::object());
    large_once(c.path, c.bytes);
    EXPECT_EQ(api("GET", "/me").payload, c.error);
    EXPECT_EQ(host_->state().active->session.principal, principal);
    EXPECT_EQ(fs::file_size(host_->vault_path()), vault_size);
  }
  // Other paths keep the record limit.
  large_once("/catalogue/products", 2 * kIdentityAnswerLimit);
  auto big = api("GET", "/catalogue/products");
  ASSERT_TRUE(big.ok) << big.payload;
  // The large body is one JSON string, so its two quotes are part of the bytes sent but not of the
  // parsed text.
  EXPECT_EQ(big.json()["body"].get_ref<const std::string&>().size(), 2 * kIdentityAnswerLimit - 2);
}

TEST_F(SessionServer, CachingTheOfflineContextNeedsAnOnlineCheckAfterUnlock) {
  ASSERT_TRUE(pair(true).ok);
  // This call is the online check. Pairing alone leaves verified_online false, and caching the
  // context would be refused.
  Json principal = api("GET", "/me").json()["body"]["data"];
  Json context = {{"tenant", principal["tenant"]}, {"deviceId", "reg_olaya_1"}};
  ASSERT_TRUE(host_->call("cache_offline_context", {{"context", context}}).ok);

  // After a restart the vault's identity comes back, but it may not push the window forward.
  host_->restart();
  ASSERT_TRUE(host_->call("session_unlock", {{"password", "unlock-pass"}}).ok);
  // Reading the saved context needs no online check after an unlock; only writing a new one does.
  EXPECT_TRUE(host_->call("offline_context").ok);
  EXPECT_EQ(host_->error("cache_offline_context", {{"context", context}}),
            "Verify your account online first");
  // One successful answer from /me verifies the session again, and the call refused a moment ago
  // now passes.
  ASSERT_EQ(api("GET", "/me").json()["status"], 200);
  EXPECT_TRUE(host_->call("cache_offline_context", {{"context", context}}).ok);
}

TEST_F(SessionServer, SearchTextWithEncodedSlashesReachesTheServer) {
  ASSERT_TRUE(pair().ok);
  auto r = api("GET", "/catalog/products?search=1%2F2%20kg&x=a%5Cb");
  ASSERT_TRUE(r.ok) << r.payload;
  Json sent = server_->requests().back();
  EXPECT_EQ(sent["path"], "/catalog/products");
  // The query arrives exactly as written, with nothing decoded or encoded again. In the route
  // itself the same %2F and %5C would be refused by api_path_ok.
  EXPECT_EQ(sent["query"], "?search=1%2F2%20kg&x=a%5Cb");
}

TEST_F(SessionServer, ExpiredAccessTokenIsRenewedOnceAndResent) {
  ASSERT_TRUE(pair(true).ok);
  auto first_vault = host_->vault_bytes();
  // Makes the server refuse the current access token while the refresh token stays good, so the
  // next call meets a 401 it can recover from.
  server_->control("POST", "/tokens/expire", Json::object());
  auto r = api("GET", "/me");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.json()["status"], 200);
  EXPECT_EQ(count("refresh"), 1);
  // One renewal moves the version from 0 to 1. The session stays the same one and only its tokens
  // change.
  EXPECT_EQ(host_->state().active->token_version, 1u);
  EXPECT_NE(host_->vault_bytes(), first_vault);  // renewed tokens are saved
  Json renewal = requests_to("POST", "/auth/token").back();
  EXPECT_EQ(Json::parse(renewal["body"].get<std::string>())["grant_type"], "refresh_token");
}

TEST_F(SessionServer, TwoCallsMeetingA401TogetherShareOneRenewal) {
  ASSERT_TRUE(pair().ok);
  server_->control("POST", "/tokens/expire", Json::object());
  // Clears the counts so far, so that the figure for renewals below belongs to the two calls
  // alone.
  server_->control("DELETE", "/counters");
  // The renewal is slow, so both calls have met their 401 before it ends.
  server_->fault({{"path", "/auth/token"}, {"mode", "delay"}, {"ms", 400}, {"times", 1}});
  // Both calls go through the same host, and so share one session and one pair of tokens.
  auto a = std::async(std::launch::async, [&] { return api("GET", "/me"); });
  auto b = std::async(std::launch::async, [&] { return api("GET", "/me"); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok) << ra.payload;
  ASSERT_TRUE(rb.ok) << rb.payload;
  EXPECT_EQ(ra.json()["status"], 200);
  EXPECT_EQ(rb.json()["status"], 200);
  EXPECT_EQ(count("refresh"), 1);
  auto me = requests_to("GET", "/me");
  // Each call is sent twice, once with the expired token and once after the renewal, which makes
  // four.
  ASSERT_EQ(me.size(), 4u);
  // The slow renewal fixes the order: both first attempts arrive before it ends, so entries 0 and
  // 1 carry the old token and entries 2 and 3 the new one. Without the delay one call could finish
  // before the other began.
  EXPECT_EQ(me[0]["headers"]["authorization"], me[1]["headers"]["authorization"]);
  EXPECT_EQ(me[2]["headers"]["authorization"], me[3]["headers"]["authorization"]);
  EXPECT_NE(me[0]["headers"]["authorization"], me[2]["headers"]["authorization"]);
}

TEST_F(SessionServer, SecondConsecutive401IsTheResult) {
  ASSERT_TRUE(pair().ok);
  server_->control("DELETE", "/counters");
  // Two refusals are armed, one for the first attempt and one for the resend with the renewed
  // token.
  server_->fault({{"path", "/me"}, {"mode", "unauthorized-once"}, {"times", 2}});
  auto r = api("GET", "/me");
  ASSERT_TRUE(r.ok) << r.payload;
  // The second 401 is handed to the caller as an ordinary answer. Renewing again at this point
  // could go round without end.
  EXPECT_EQ(r.json()["status"], 401);
  EXPECT_EQ(count("refresh"), 1);
  EXPECT_EQ(requests_to("GET", "/me").size(), 2u);
}

TEST_F(SessionServer, SignOutDuringARequestLeavesItWithoutEffect) {
  // A late identity answer for a session that was signed out and replaced meanwhile.
  ASSERT_TRUE(pair().ok);
  // The answer is held for 500 ms and the sign-out starts after 150 ms, which leaves about 350 ms
  // to sign out, fetch a new code and pair again while the request is still open.
  server_->fault({{"path", "/me"}, {"mode", "delay"}, {"ms", 500}, {"times", 1}});
  auto late = std::async(std::launch::async, [&] { return api("GET", "/me"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(host_->call("session_logout").payload, "null");
  // The first code was spent by the pairing above, so the second session needs a new one.
  code_ = server_->new_connection_code();
  ASSERT_TRUE(pair().ok);
  uint64_t generation = host_->state().active->generation;
  auto answered = late.get();
  // The late caller still gets the answer to its own request; what it must not do is change the
  // session that has taken the old one's place.
  ASSERT_TRUE(answered.ok) << answered.payload;
  EXPECT_EQ(host_->state().active->generation, generation);
  // The late answer carried an identity for the older session. Had it been stored by mere presence
  // of an active session, this one would now hold it.
  EXPECT_TRUE(host_->state().active->session.principal.is_null());
  EXPECT_FALSE(host_->state().active->verified_online);

  // A request refused after the sign-out: its renewal finds no session and sends nothing.
  server_->control("POST", "/tokens/expire", Json::object());
  server_->control("DELETE", "/counters");
  // The request leaves with an expired token and its 401 is held back, so the refusal arrives when
  // the session is already gone.
  server_->fault({{"path", "/me"}, {"mode", "delay"}, {"ms", 500}, {"times", 1}});
  auto refused = std::async(std::launch::async, [&] { return api("GET", "/me"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(host_->call("session_logout").payload, "null");
  auto r = refused.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, kEnded);
  // With no session left there is no refresh token to use, and a renewal sent now could bring
  // signed-out tokens back to life.
  EXPECT_EQ(count("refresh"), 0);
  EXPECT_FALSE(host_->state().active);
}

TEST_F(SessionServer, ARequestWaitingOnTheServerHoldsNoLock) {
  reset_session_http_for_testing();
  // Both limits are far longer than the 200 ms pause below, so the request is still open during
  // the checks, yet short enough for it to fail on its own before the test drags on.
  set_session_http_timeouts_for_testing(std::chrono::milliseconds(1000),
                                        std::chrono::milliseconds(1500));
  ASSERT_TRUE(pair(true).ok);
  Json principal = api("GET", "/me").json()["body"]["data"];
  // The fault has no count and so stays in force; it covers only paths under /pos/, which leaves
  // /me answering as usual.
  server_->fault({{"path", "/pos/*"}, {"mode", "hang"}});
  auto stuck =
      std::async(std::launch::async, [&] { return api("POST", "/pos/checkout", Json::object()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Everything that takes the session lock still runs while the request waits.
  Json context = {{"tenant", principal["tenant"]}};
  EXPECT_TRUE(host_->call("cache_offline_context", {{"context", context}}).ok);
  EXPECT_TRUE(host_->call("offline_context").ok);
  EXPECT_EQ(api("GET", "/me").json()["status"], 200);
  // Proves that the calls above ran while the request was open and not after it had failed.
  EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // No answer does not mean that nothing happened: the POST may have been carried out, so the text
  // asks for a check before another operation is made.
  EXPECT_EQ(stuck.get().payload,
            "TRANSIENT: Connection failed. A submitted operation may have reached the server; "
            "reconcile before creating another.");
}

TEST_F(SessionServer, SignOutRevokesAndClears) {
  ASSERT_TRUE(pair(true).ok);
  // Without a stored key at this point, finding none after the sign-out would prove nothing.
  ASSERT_TRUE(host_->store->entry);
  ASSERT_EQ(host_->call("session_logout").payload, "null");
  EXPECT_FALSE(host_->state().active);
  EXPECT_FALSE(fs::exists(host_->vault_path()));
  EXPECT_FALSE(host_->store->entry);
  Json revoke = requests_to("POST", "/auth/revoke").back();
  // The refresh token is the one to revoke, as it could otherwise still buy new access tokens.
  EXPECT_TRUE(Json::parse(revoke["body"].get<std::string>()).contains("refresh_token"));
  EXPECT_EQ(api("GET", "/me").payload, "Sign in first");
}

TEST_F(SessionServer, RefusedRenewalEndsTheSessionAndDeletesVaultAndKey) {
  // The code may come as plain text or inside an object, and in either case of letters; both forms
  // must end the session.
  for (Json refusal :
       {Json{{"error", "INVALID_GRANT"}}, Json{{"error", {{"code", "invalid_grant"}}}}}) {
    SCOPED_TRACE(refusal.dump());
    // Each round pairs anew, and a code works once, so the second round could not reuse the first
    // one's.
    code_ = server_->new_connection_code();
    ASSERT_TRUE(pair(true).ok);
    ASSERT_TRUE(fs::exists(host_->vault_path()));
    server_->control("POST", "/tokens/expire", Json::object());
    server_->fault({{"path", "/auth/token"},
                    {"mode", "respond"},
                    {"status", 400},
                    {"body", refusal},
                    {"times", 1}});
    EXPECT_EQ(api("GET", "/me").payload, kExpired);
    EXPECT_FALSE(host_->state().active);
    EXPECT_FALSE(fs::exists(host_->vault_path()));
    EXPECT_FALSE(host_->store->entry);
    // The session is gone, so the next call stops at the host and asks for a sign-in instead of
    // trying the renewal again.
    EXPECT_EQ(api("GET", "/me").payload, "Sign in first");
  }
}

TEST_F(SessionServer, TransientRenewalFailuresKeepTheSession) {
  ASSERT_TRUE(pair(true).ok);
  // Expiring once is enough for all the rows: each failed renewal leaves the old token in place,
  // so the next row meets a 401 again.
  server_->control("POST", "/tokens/expire", Json::object());
  // A status of 400 is not enough to end a session; the answer must name invalid_grant. An
  // unrelated code, a page of HTML, a 503, a 200 lacking the refresh token and a dropped
  // connection all leave the user signed in.
  struct Case {
    Json rule;
    std::string error;
  } cases[] = {
      {{{"mode", "respond"}, {"status", 400}, {"body", {{"error", "invalid_request"}}}},
       "TRANSIENT: The server could not renew your session right now (400). Try again shortly."},
      {{{"mode", "html"}, {"status", 400}},
       "TRANSIENT: The server could not renew your session right now (400). Try again shortly."},
      {{{"mode", "respond"}, {"status", 503}, {"body", Json::object()}},
       "TRANSIENT: The server could not renew your session right now (503). Try again shortly."},
      {{{"mode", "respond"}, {"status", 200}, {"body", {{"access_token", "only"}}}},
       "TRANSIENT: The server returned an incomplete session renewal. Try again."},
      {{{"mode", "close-before"}, {"times", 1}},
       "TRANSIENT: Could not reach the server to renew your session. Your work is kept; try again "
       "when the connection returns."},
  };
  for (auto& c : cases) {
    Json rule = c.rule;
    rule["path"] = "/auth/token";
    if (!rule.contains("times")) rule["times"] = 1;
    server_->fault(rule);
    EXPECT_EQ(api("GET", "/me").payload, c.error) << rule.dump();
    ASSERT_TRUE(host_->state().active);
    // The version rises only with a completed renewal, so 0 shows that the incomplete 200 answer
    // was not half applied.
    EXPECT_EQ(host_->state().active->token_version, 0u);
  }
  EXPECT_TRUE(fs::exists(host_->vault_path()));
  // The old refresh token still works once the server is back.
  EXPECT_EQ(api("GET", "/me").json()["status"], 200);
}

TEST_F(SessionServer, FailedVaultSaveIsRetriedAndReported) {
  ASSERT_TRUE(pair(true).ok);
  // A directory under the name of the temporary file keeps that file from being opened for
  // writing, whatever rights the test runs with.
  fs::path tmp = host_->vault_path().parent_path() / "session.vault.tmp";
  fs::create_directory(tmp);  // every write fails now
  auto r = api("GET", "/me");
  // A failed save does not fail the call: the server has answered and the session in memory is
  // good, so the answer is returned with a warning beside it.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json()["warning"], vault_text::kSaveWarning);
  EXPECT_TRUE(host_->state().active->vault_save_failed);
  auto again = api("GET", "/catalog/products");
  // The repeated warning shows that the failure outlives the call that caused it, even though this
  // path does not touch the identity.
  EXPECT_EQ(again.json()["warning"], vault_text::kSaveWarning);
  fs::remove(tmp);
  auto fixed = api("GET", "/catalog/products");
  // The first call after the obstacle is gone saves successfully, which clears both the warning
  // and the flag without a new sign-in.
  EXPECT_FALSE(fixed.json().contains("warning"));
  EXPECT_FALSE(host_->state().active->vault_save_failed);
  Json order = Json::parse(fixed.payload);
  // The order of members is checked as written: sorted by name, body would come before status.
  EXPECT_EQ(order.begin().key(), "status");
}

}  // namespace
}  // namespace qm
