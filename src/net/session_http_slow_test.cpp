// The client's real time-outs (10 s to connect, 25 s for the whole request), unshortened. These
// take half a minute and carry the CTest label "slow".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "net/session_http.h"
#include "net/test_server.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SessionHttpRealTimeouts, ServerThatNeverCompletesTheConnectionEndsAfterTheConnectLimit) {
  // Accepts TCP connections but never answers the TLS handshake.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  SessionRequest r;
  r.method = "GET";
  r.base = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  r.path = "/me";
  auto start = Clock::now();
  // The connect limit, not the whole-request one: the cause says which, and the wait shows the
  // limit is not shorter than ten seconds (load only ever makes it longer).
  EXPECT_EQ(session_http_send(r).cause, SessionHttpOutcome::Cause::ConnectTimedOut);
  EXPECT_GE(Clock::now() - start, 9s);
  close(fd);
}

TEST(SessionHttpRealTimeouts, AnswerTricklingPastTheRequestLimitIsNoAnswer) {
  testing::TestServer server;
  ::setenv("QUILLMARCH_EXTRA_CA", server.ca_file().c_str(), 1);
  reset_session_http_for_testing();  // a client built earlier in this process lacks this CA
  server.fault({{"path", "/me"}, {"mode", "trickle"}, {"intervalMs", 1000}, {"chunkBytes", 1}});
  SessionRequest r;
  r.method = "GET";
  r.base = server.base_url();
  r.path = "/me";
  auto start = Clock::now();
  // Timed out after the connection was made, not refused: a TLS failure would also be no answer.
  EXPECT_EQ(session_http_send(r).cause, SessionHttpOutcome::Cause::TimedOut);
  EXPECT_GE(Clock::now() - start, 24s);
}

}  // namespace
}  // namespace qm
