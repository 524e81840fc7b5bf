#include "app/commands.h"
#include "net/session_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lib/app.h"
#include "lib/test_support.h"
#include "net/test_server.h"
#include "store/store_state.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

constexpr const char* kConnectionFailed =
    "TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile "
    "before creating another.";
constexpr const char* kInvalidResponse =
    "Invalid server response. Reconcile a submitted operation before retrying.";

class SessionHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ::setenv("QUILLMARCH_EXTRA_CA", server_->ca_file().c_str(), 1);
    reset_session_http_for_testing();
    code_ = server_->control("POST", "/reset", Json::object())["connectionCode"].get<std::string>();
  }
  void TearDown() override { reset_session_http_for_testing(); }

  static SessionRequest request(std::string method, std::string path) {
    SessionRequest r;
    r.method = std::move(method);
    r.base = server_->base_url();
    r.path = std::move(path);
    return r;
  }
  static SessionResponse classify(const std::string& method, const std::string& path,
                                  const std::optional<Json>& body = std::nullopt,
                                  const std::optional<std::string>& key = std::nullopt) {
    return classify_session_response(method, server_->base_url(), path, "token", key, body);
  }
  static Json last_request() { return server_->requests().back(); }

  static TestServer* server_;
  std::string code_;  // a fresh cashier connection code
};

TestServer* SessionHttpTest::server_ = nullptr;

// A socket listening on a free loopback port, whose address is put in `addr`; -1 on failure.
int listen_on_loopback(sockaddr_in& addr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// What a peer received of a request, up to the end of its head (or until the client stopped).
std::string read_request_head(int conn) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

TEST_F(SessionHttpTest, PairsAndReadsTheIdentityWithTheTokens) {
  Secret body = json_form_body({{"grant_type", "pos_connection_code"}, {"code", code_}});
  SessionRequest pair = request("POST", "/auth/token");
  pair.body = std::move(body);
  SessionHttpOutcome outcome = session_http_send(pair);
  ASSERT_TRUE(outcome.is_answer());
  ASSERT_EQ(outcome.status, 200);
  Json tokens = Json::parse(outcome.body.view());
  ASSERT_TRUE(tokens["access_token"].is_string());

  Json sent = last_request();
  EXPECT_EQ(sent["body"],
            Json(R"({"code":")" + code_ + R"(","grant_type":"pos_connection_code"})"));
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");
  EXPECT_FALSE(sent["headers"].contains("authorization"));
  EXPECT_FALSE(sent["headers"].contains("x-idempotency-key"));

  SessionResponse me = classify_session_response(
      "GET", server_->base_url(), "/me", tokens["access_token"].get<std::string>(), "me-1", {});
  ASSERT_TRUE(me.ok()) << me.error();
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(me->body["data"]["member"]["id"], "mem_cashier");
  sent = last_request();
  EXPECT_EQ(sent["headers"]["authorization"],
            "Bearer " + tokens["access_token"].get<std::string>());
  EXPECT_EQ(sent["headers"]["x-idempotency-key"], "me-1");

  // A used code is refused by the server and handed back as an ordinary answer.
  SessionRequest again = request("POST", "/auth/token");
  again.body = json_form_body({{"code", code_}, {"grant_type", "pos_connection_code"}});
  outcome = session_http_send(again);
  ASSERT_TRUE(outcome.is_answer());
  EXPECT_EQ(outcome.status, 400);
  EXPECT_EQ(Json::parse(outcome.body.view())["error"], "invalid_connection_code");
}

TEST_F(SessionHttpTest, AnswersAreClassifiedByStatusAndBody) {
  struct Case {
    int status;
    Json body;  // text for a raw body, null for none, else JSON
    const char* content_type;
    std::optional<std::string> error;
    Json expected_body;
  };
  const std::string unavailable_502 =
      "TRANSIENT: The server is temporarily unavailable (502). Reconcile a submitted operation "
      "before retrying.";
  const Case cases[] = {
      {204, nullptr, nullptr, std::nullopt, nullptr},
      {200, "   ", "text/plain", kInvalidResponse, nullptr},
      {200, "<html>ok</html>", "text/html", kInvalidResponse, nullptr},
      {401, "<html>login</html>", "text/html", kInvalidResponse, nullptr},
      {401, nullptr, nullptr, std::nullopt, nullptr},
      {401, Json{{"error", "expired"}}, nullptr, std::nullopt, Json{{"error", "expired"}}},
      {502, "<html>bad gateway</html>", "text/html", unavailable_502, nullptr},
      {503, Json{{"code", "TENDER_PENDING"}}, nullptr, std::nullopt,
       Json{{"code", "TENDER_PENDING"}}},
      {408, "timeout", "text/plain",
       "TRANSIENT: The server is temporarily unavailable (408). Reconcile a submitted operation "
       "before retrying.",
       nullptr},
      {429, "slow down", "text/plain",
       "TRANSIENT: The server is temporarily unavailable (429). Reconcile a submitted operation "
       "before retrying.",
       nullptr},
      {422, "nope", "text/plain", kInvalidResponse, nullptr},
      {200, Json::array({1, 2}), nullptr, std::nullopt, Json::array({1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.dump());
    Json rule{{"path", "/probe"}, {"mode", "respond"}, {"status", c.status}, {"times", 1}};
    rule["body"] = c.body;
    if (c.content_type) rule["contentType"] = c.content_type;
    server_->fault(rule);
    SessionResponse r = classify("GET", "/probe");
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, c.expected_body);
    }
  }
}

// The JSON library skips a leading byte-order mark and stops reading at a NUL; an answer spoilt so
// is as unreadable as any other text that is not JSON.
TEST_F(SessionHttpTest, AnswersWithAByteOrderMarkOrANulAreUnreadable) {
  const std::string whole = R"({"data":{"id":"u1"}})";
  for (const std::string& body : testing::with_stray_json_bytes(whole)) {
    SCOPED_TRACE(::testing::PrintToString(body));
    server_->fault({{"path", "/probe"},
                    {"mode", "respond"},
                    {"status", 200},
                    {"body", body},
                    {"contentType", "application/json"},
                    {"times", 1}});
    SessionResponse r = classify("GET", "/probe");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kInvalidResponse);
  }
  server_->fault({{"path", "/probe"}, {"mode", "respond"}, {"status", 200}, {"body", whole},
                  {"contentType", "application/json"}, {"times", 1}});
  SessionResponse r = classify("GET", "/probe");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, Json::parse(whole));
}

// Answers past their limit are refused as they pass it, whether or not they announce their length:
// the error is the unreadable-answer kind (a write's outcome unknown), never a lost connection, and
// memory stays near the limit however long the answer.
TEST_F(SessionHttpTest, AnswersPastTheirLimitAreRefusedWithBoundedMemory) {
  constexpr size_t MiB = size_t{1} << 20;
  struct Case {
    const char* name;
    const char* method;
    size_t bytes;
    bool chunked;
    size_t limit;
    bool accepted;
  };
  const Case cases[] = {
      {"31 MiB record", "GET", 31 * MiB, false, kAnswerLimit, true},
      {"one past the limit", "GET", kIdentityAnswerLimit + 1, false, kIdentityAnswerLimit, false},
      {"at the limit", "GET", kIdentityAnswerLimit, true, kIdentityAnswerLimit, true},
      {"one past, length not announced", "GET", kIdentityAnswerLimit + 1, true,
       kIdentityAnswerLimit, false},
      {"33 MiB announced", "GET", 33 * MiB, false, kAnswerLimit, false},
      {"256 MiB not announced", "GET", 256 * MiB, true, kAnswerLimit, false},
      {"256 MiB answer to a keyed write", "POST", 256 * MiB, true, kAnswerLimit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->fault({{"path", "/probe"},
                    {"mode", "large"},
                    {"bytes", c.bytes},
                    {"chunked", c.chunked},
                    {"times", 1}});
    ASSERT_TRUE(testing::reset_peak_memory());
    size_t before = testing::peak_memory();
    std::optional<Json> body;
    std::optional<std::string> key;
    if (std::string(c.method) == "POST") {
      body = Json::object();
      key = "4b1d0c9e-4c5e-4a8e-9a57-3f1d2b6c7e80";
    }
    SessionResponse r = classify_session_response(c.method, server_->base_url(), "/probe",
                                                  "token", key, body, c.limit);
    if (c.accepted) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->body.get_ref<const std::string&>().size(), c.bytes - 2);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kAnswerTooLarge);
    // Read whole, the longest answer would take 256 MiB; room is left for the buffer's growth and
    // a sanitizer's quarantine of freed memory.
    EXPECT_LT(testing::peak_memory() - before, c.limit + 96 * MiB);
  }
  // The connection cut short leaves the client working.
  EXPECT_TRUE(classify("GET", "/me").ok());
}

TEST_F(SessionHttpTest, RedirectsAreHandedBackNotFollowed) {
  server_->fault({{"path", "/old"},
                  {"mode", "respond"},
                  {"status", 302},
                  {"body", "moved"},
                  {"headers", {{"location", "/api/v1/me"}}}});
  SessionHttpOutcome outcome = session_http_send(request("GET", "/old"));
  ASSERT_TRUE(outcome.is_answer());
  EXPECT_EQ(outcome.status, 302);
  EXPECT_EQ(outcome.body.view(), "moved");
  EXPECT_FALSE(server_->counters()["paths"].contains("GET /me"));
}

TEST_F(SessionHttpTest, JsonBodiesAreSortedAndNullSendsNothing) {
  Json page_body = Json::object();
  page_body["b"] = 1;
  page_body["a"] = Json{{"z", true}, {"y", nullptr}};
  page_body["B"] = "x";
  classify("POST", "/sorted", page_body, "key-1");
  Json sent = last_request();
  EXPECT_EQ(sent["body"], R"({"B":"x","a":{"y":null,"z":true},"b":1})");
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");
  EXPECT_EQ(sent["headers"]["x-idempotency-key"], "key-1");

  for (const std::optional<Json>& nothing : {std::optional<Json>(), std::optional<Json>(Json())}) {
    classify("POST", "/empty", nothing);
    sent = last_request();
    EXPECT_EQ(sent["body"], "");
    EXPECT_FALSE(sent["headers"].contains("content-type"));
    EXPECT_FALSE(sent["headers"].contains("transfer-encoding"));
    EXPECT_EQ(sent["method"], "POST");
  }

  // Text that is not UTF-8 cannot be encoded.
  SessionResponse bad = classify("POST", "/bad", Json{{"name", std::string("\xff")}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid request body");
}

TEST_F(SessionHttpTest, MethodMustBeAToken) {
  for (const char* method : {"", "GE T", "GET\r\nX: y", "G(ET", "ÄGET"}) {
    SessionHttpOutcome outcome = session_http_send(request(method, "/me"));
    ASSERT_TRUE(outcome.is_failure()) << method;
    EXPECT_EQ(outcome.failure, "Invalid request method");
  }
  // Any valid token is sent as is.
  SessionHttpOutcome purge = session_http_send(request("PURGE", "/me"));
  ASSERT_TRUE(purge.is_answer());
  EXPECT_EQ(purge.status, 405);
  EXPECT_EQ(last_request()["method"], "PURGE");
}

TEST_F(SessionHttpTest, HeaderValuesThatWouldSplitTheRequestAreNeverSent) {
  SessionRequest r = request("GET", "/me");
  r.bearer_token = Secret("abc\r\nX-Injected: 1");
  EXPECT_EQ(session_http_send(r).cause, SessionHttpOutcome::Cause::NotSent);
  r = request("GET", "/me");
  r.idempotency_key = "k\n1";
  EXPECT_EQ(session_http_send(r).cause, SessionHttpOutcome::Cause::NotSent);
  r = request("GET", "/me\r\nHost: elsewhere");
  EXPECT_EQ(session_http_send(r).cause, SessionHttpOutcome::Cause::NotSent);
  EXPECT_FALSE(server_->counters()["paths"].contains("GET /me"));
}

TEST_F(SessionHttpTest, ClientThatCannotBeBuiltIsRetriedOnTheNextRequest) {
  reset_session_http_for_testing();
  ::setenv("QUILLMARCH_EXTRA_CA", "/nonexistent/ca.pem", 1);
  SessionHttpOutcome outcome = session_http_send(request("GET", "/me"));
  ASSERT_TRUE(outcome.is_failure());
  EXPECT_EQ(outcome.failure, "Network initialization failed");
  SessionResponse classified = classify("GET", "/me");
  EXPECT_EQ(classified.error(), "Network initialization failed");

  ::setenv("QUILLMARCH_EXTRA_CA", server_->ca_file().c_str(), 1);
  outcome = session_http_send(request("GET", "/me"));
  ASSERT_TRUE(outcome.is_answer());
  EXPECT_EQ(outcome.status, 401);
}

TEST_F(SessionHttpTest, CertificateFromAnUntrustedAuthorityIsNoAnswer) {
  reset_session_http_for_testing();
  ::unsetenv("QUILLMARCH_EXTRA_CA");
  SessionHttpOutcome outcome = session_http_send(request("GET", "/me"));
  EXPECT_TRUE(outcome.is_no_answer());
  EXPECT_EQ(outcome.cause, SessionHttpOutcome::Cause::Tls);
  EXPECT_EQ(classify("GET", "/me").error(), kConnectionFailed);
  EXPECT_FALSE(server_->counters()["paths"].contains("GET /me"));
}

TEST_F(SessionHttpTest, WriteWithoutKeyIsNeverResentOnAReusedConnection) {
  // Warm a connection so the next request would reuse it.
  ASSERT_TRUE(session_http_send(request("GET", "/me")).is_answer());
  server_->fault({{"path", "/auth/token"}, {"mode", "close-after"}, {"times", 1}});
  SessionRequest r = request("POST", "/auth/token");
  r.body = json_form_body({{"code", code_}, {"grant_type", "pos_connection_code"}});
  EXPECT_TRUE(session_http_send(r).is_no_answer());
  EXPECT_EQ(server_->counters()["paths"]["POST /auth/token"], 1);
}

TEST_F(SessionHttpTest, DroppedConnectionsAndRefusedPortsAreNoAnswer) {
  server_->fault({{"path", "/auth/token"}, {"mode", "close-before"}, {"times", 1}});
  SessionRequest r = request("POST", "/auth/token");
  r.body = json_form_body({{"code", code_}, {"grant_type", "pos_connection_code"}});
  EXPECT_TRUE(session_http_send(r).is_no_answer());

  // Applied on the server, but the answer never came: the code is now used.
  server_->fault({{"path", "/auth/token"}, {"mode", "close-after"}, {"times", 1}});
  EXPECT_TRUE(session_http_send(r).is_no_answer());
  SessionHttpOutcome retry = session_http_send(r);
  ASSERT_TRUE(retry.is_answer());
  EXPECT_EQ(retry.status, 400);

  // A port nobody listens on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  SessionRequest closed = request("GET", "/me");
  closed.base = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  SessionHttpOutcome refused = session_http_send(closed);
  EXPECT_TRUE(refused.is_no_answer());
  EXPECT_EQ(refused.cause, SessionHttpOutcome::Cause::Connect);
}

// Whole-request and connect time-outs, shortened for the test. Each no-answer is asserted by its
// cause, not by how long it took: a loaded machine makes everything slower, and a TLS failure or a
// connection that never completed would also be no answer.
TEST_F(SessionHttpTest, TimeoutsEndInNoAnswer) {
  using Cause = SessionHttpOutcome::Cause;
  // The whole-request limit, after the connection was made: an answer trickling in for far longer
  // than the limit, and a server that never answers. The connect limit is generous, so only the
  // whole-request limit can end these.
  set_session_http_timeouts_for_testing(60s, 3s);
  server_->fault({{"path", "/me"}, {"mode", "trickle"}, {"intervalMs", 1000}, {"chunkBytes", 1}});
  EXPECT_EQ(session_http_send(request("GET", "/me")).cause, Cause::TimedOut);
  server_->control("DELETE", "/faults");
  server_->fault({{"path", "/me"}, {"mode", "hang"}, {"times", 1}});
  EXPECT_EQ(session_http_send(request("GET", "/me")).cause, Cause::TimedOut);

  // A trickle that ends within the limit is an ordinary answer.
  set_session_http_timeouts_for_testing(60s, 60s);
  server_->fault(
      {{"path", "/me"}, {"mode", "trickle"}, {"intervalMs", 20}, {"chunkBytes", 40}, {"times", 1}});
  SessionHttpOutcome slow = session_http_send(request("GET", "/me"));
  ASSERT_TRUE(slow.is_answer());
  EXPECT_EQ(slow.status, 401);

  // A listener that accepts but never speaks TLS. The whole-request limit is longer than the
  // test's own time-out, so only the connect limit can end the request.
  sockaddr_in addr;
  int fd = listen_on_loopback(addr);
  ASSERT_GE(fd, 0);
  set_session_http_timeouts_for_testing(300ms, 1h);
  SessionRequest silent = request("GET", "/me");
  silent.base = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  EXPECT_EQ(session_http_send(silent).cause, Cause::ConnectTimedOut);
  close(fd);
}

// The request line carries the path exactly as the caller checked it: a dot segment collapsed on
// the way would send the request somewhere the check never saw.
TEST(SessionHttpPath, GoesOutExactlyAsGiven) {
  ::unsetenv("QUILLMARCH_EXTRA_CA");  // plain http here; a stale test CA would stop the client
  reset_session_http_for_testing();
  sockaddr_in addr;
  int fd = listen_on_loopback(addr);
  ASSERT_GE(fd, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  for (const char* path : {"/./auth/token", "/me/.", "/sales/./12", "/a/../auth/token",
                           "/%2e/auth/token", "/me/%2e%2e/x"}) {
    std::string head;
    std::thread peer([&] {
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, 60'000) != 1) return;  // nothing came: the send below says why
      int conn = accept(fd, nullptr, nullptr);
      head = read_request_head(conn);
      const char answer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      send(conn, answer, sizeof answer - 1, MSG_NOSIGNAL);
      close(conn);
    });
    SessionRequest r;
    r.method = "GET";
    r.base = base;
    r.path = path;
    SessionHttpOutcome outcome = session_http_send(r);
    if (!outcome.is_answer()) {
      // Wake the listener so the peer ends.
      int poke = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      connect(poke, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      close(poke);
    }
    peer.join();
    ASSERT_TRUE(outcome.is_answer()) << path << " " << outcome.failure;
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /api/v1" + std::string(path) + " HTTP/1.1");
  }
  close(fd);
  reset_session_http_for_testing();
}

// An answer that announces a length past the limit is refused on its headers, before any of its
// body is read: this peer announces 1 GiB and then sends nothing, so a client that waited for the
// body would only end at the whole-request limit, with another cause.
TEST(SessionHttpLength, AnAnnouncedLengthPastTheLimitIsRefusedBeforeTheBody) {
  ::unsetenv("QUILLMARCH_EXTRA_CA");  // plain http here; a stale test CA would stop the client
  reset_session_http_for_testing();
  set_session_http_timeouts_for_testing(std::chrono::seconds(60), std::chrono::seconds(20));
  sockaddr_in addr;
  int fd = listen_on_loopback(addr);
  ASSERT_GE(fd, 0);
  std::atomic<bool> closed_by_client{false};
  std::thread peer([&] {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 60'000) != 1) return;
    int conn = accept(fd, nullptr, nullptr);
    read_request_head(conn);
    char buf[4096];
    const char answer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n";
    send(conn, answer, sizeof answer - 1, MSG_NOSIGNAL);
    // Wait for the client to hang up (or for the test's own limit).
    pollfd hangup{conn, POLLIN, 0};
    if (poll(&hangup, 1, 60'000) == 1 && recv(conn, buf, sizeof buf, 0) == 0)
      closed_by_client = true;
    close(conn);
  });
  SessionRequest r;
  r.method = "GET";
  r.base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  r.path = "/probe";
  r.answer_limit = kIdentityAnswerLimit;
  SessionHttpOutcome outcome = session_http_send(r);
  reset_session_http_for_testing();  // drops any connection still held, so the peer ends
  peer.join();
  close(fd);
  EXPECT_TRUE(outcome.is_no_answer());
  EXPECT_EQ(outcome.cause, SessionHttpOutcome::Cause::TooLarge);
  EXPECT_TRUE(closed_by_client.load());
}

TEST_F(SessionHttpTest, SequentialRequestsReuseOneConnection) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(session_http_send(request("GET", "/me")).is_answer());
  EXPECT_EQ(server_->counters()["connections"], 1);
}

TEST_F(SessionHttpTest, ConcurrentRequestsShareTheClient) {
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        SessionRequest r = request("GET", "/me");
        r.idempotency_key = "t" + std::to_string(t) + "-" + std::to_string(i);
        SessionHttpOutcome o = session_http_send(r);
        if (o.is_answer() && o.status == 401) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 160);
  Json counters = server_->counters();
  EXPECT_EQ(counters["paths"]["GET /me"], 160);
  EXPECT_EQ(counters["keys"].size(), 160u);
  EXPECT_LE(counters["connections"].get<int>(), 16);
}

TEST_F(SessionHttpTest, AHangingRequestDelaysNoOtherCommand) {
  char pattern[] = "/tmp/qm-net-store-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  ::setenv("XDG_DATA_HOME", pattern, 1);
  AppContext context;
  context.identifier = "com.quillmarch.pos";
  auto app = AppBuilder()
                 .manage(std::make_shared<StoreState>())
                 .invoke_handler(app_command_table())
                 .build(std::move(context));

  server_->fault({{"path", "/me"}, {"mode", "hang"}});
  set_session_http_timeouts_for_testing(10s, 20s);
  std::atomic<bool> done{false};
  std::thread stuck([&] {
    session_http_send(request("GET", "/me"));
    done = true;
  });
  // Wait until the request has reached the server.
  for (int i = 0; i < 200 && !server_->counters()["paths"].contains("GET /me"); ++i)
    std::this_thread::sleep_for(10ms);

  std::vector<std::unique_ptr<testing::Answer>> answers;
  for (int i = 0; i < 50; ++i) {
    answers.push_back(std::make_unique<testing::Answer>());
    app->invoke("store_save", Json{{"scope", "s"}, {"key", std::to_string(i)}, {"value", "v"}},
                answers.back()->reply());
    answers.push_back(std::make_unique<testing::Answer>());
    app->invoke("platform_name", Json::object(), answers.back()->reply());
  }
  for (auto& a : answers) {
    ASSERT_TRUE(a->wait(5s));
    EXPECT_TRUE(a->ok()) << a->payload();
  }
  EXPECT_FALSE(done.load());
  server_->control("DELETE", "/faults");
  server_->control("POST", "/reset", Json::object());  // also drops the hanging request
  stuck.join();
  std::filesystem::remove_all(pattern);
}

// A body is written from the page's value without a sorted copy of it; the server receives what
// the JSON library writes for that copy.
TEST(JsonBody, WrittenAsASortedCopyWouldBe) {
  const char* texts[] = {
      R"({"b":1,"a":{"z":true,"y":null},"B":"x"})",
      R"({"é":1,"z":2,"Z":3,"":4,"a b":5,"\u0000k":6})",
      R"([{"q":[{"d":1,"c":2}],"p":{}},[],{},"",0])",
      R"({"n":[12.5,-0.0,1e300,18446744073709551615,-9223372036854775808,3.0]})",
      R"({"s":"line\nbreak \"quoted\" \\ tab\t \u001f ر.س 😀"})",
      R"("just text")",
      "[[[[[[[[[[{\"deep\":[[[[[[[[[[1]]]]]]]]]]}]]]]]]]]]]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Json value = Json::parse(text);
    Result<Secret> written = encode_json_body(value);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written.value().view(), nlohmann::json(value).dump());
  }
  Result<Secret> bad = encode_json_body(Json{{"a", std::string("\xff")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid request body");
}

TEST(JsonFormBody, SortsByNameBytesAndEscapesLikeJson) {
  Secret body = json_form_body({{"password", "p\"w\\d\n\t\x01 ر"},
                                {"email", "a@b.c"},
                                {"client_id", "app"},
                                {"grant_type", "password"}});
  EXPECT_EQ(body.view(),
            "{\"client_id\":\"app\",\"email\":\"a@b.c\",\"grant_type\":\"password\","
            "\"password\":\"p\\\"w\\\\d\\n\\t\\u0001 ر\"}");
  // Same bytes as a JSON encoder would write.
  Json parsed = Json::parse(body.view());
  EXPECT_EQ(parsed["password"], "p\"w\\d\n\t\x01 ر");
  EXPECT_EQ(json_form_body({}).view(), "{}");
  // Upper case sorts before lower case (byte order), "Z" before "a".
  EXPECT_EQ(json_form_body({{"a", "1"}, {"Z", "2"}}).view(), R"({"Z":"2","a":"1"})");
}

}  // namespace
}  // namespace qm
