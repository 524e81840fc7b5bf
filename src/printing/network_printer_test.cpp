#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

#include "printing/printing.h"
#include "printing/testing/printer_emulator.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using testing::PrinterBehaviour;
using testing::PrinterEmulator;

std::vector<std::uint8_t> job_of(std::size_t size) {
  std::vector<std::uint8_t> job(size);
  for (std::size_t i = 0; i < size; ++i) job[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return job;
}

// Short waits, except those a case wants never to end the drain.
NetworkTimeouts quick(std::chrono::milliseconds quiet = 60s,
                      std::chrono::milliseconds total = 60s) {
  NetworkTimeouts t;
  t.connect = 2s;
  t.send = 200ms;
  t.receive = 20ms;
  t.drain_quiet = quiet;
  t.drain_total = total;
  return t;
}

std::string send_error(const NetworkPrinterTarget& target, std::span<const std::uint8_t> job,
                       const NetworkTimeouts& timeouts) {
  Result<void> sent = send_to_network_printer(target, job, timeouts);
  return sent ? "" : sent.error();
}

// A loopback port that refuses connections: bound, never listening, held for the test.
struct RefusingPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  RefusingPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd); }
};

TEST(NetworkPrinter, DeliversEveryByteAndEndsWhenThePrinterCloses) {
  // Quiet and total limits that never expire: only the printer's close can end the drain.
  for (std::size_t size :
       {std::size_t{1}, std::size_t{4096}, std::size_t{10'000}, std::size_t{300'001}}) {
    PrinterEmulator printer(PrinterBehaviour::kCloseAfterJob);
    auto job = job_of(size);
    EXPECT_EQ(send_error(printer.target(), job, quick()), "") << size;
    ASSERT_TRUE(printer.wait_for_jobs(1));
    EXPECT_EQ(printer.jobs().at(0), job) << size;
  }
}

TEST(NetworkPrinter, DrainEndsOnQuietOrOnTheTotalCapAndStillCountsAsSent) {
  {
    PrinterEmulator silent(PrinterBehaviour::kStayOpen);
    EXPECT_EQ(send_error(silent.target(), job_of(5000), quick(100ms, 60s)), "");
    ASSERT_TRUE(silent.wait_for_jobs(1));
  }
  {
    // Never quiet for long: only the total cap ends this one.
    PrinterEmulator chatty(PrinterBehaviour::kChatter);
    EXPECT_EQ(send_error(chatty.target(), job_of(5000), quick(60s, 300ms)), "");
    ASSERT_TRUE(chatty.wait_for_jobs(1));
    EXPECT_EQ(chatty.jobs().at(0), job_of(5000));
  }
}

TEST(NetworkPrinter, BrokenConnectionsAreInterruptedNotFatal) {
  const std::string interrupted(print_text::kInterrupted);
  {
    PrinterEmulator resets(PrinterBehaviour::kResetAfterJob);
    EXPECT_EQ(send_error(resets.target(), job_of(5000), quick()), interrupted);
  }
  {
    // The printer drops the connection while a large job is still being written. Without
    // MSG_NOSIGNAL this would end the test process with SIGPIPE.
    PrinterEmulator drops(PrinterBehaviour::kHangUpMidJob);
    EXPECT_EQ(send_error(drops.target(), job_of(32 << 20), quick()), interrupted);
  }
  {
    // Buffers fill, the send timeout expires with the job half written.
    PrinterEmulator stalls(PrinterBehaviour::kStopReading);
    EXPECT_EQ(send_error(stalls.target(), job_of(64 << 20), quick()), interrupted);
  }
}

TEST(NetworkPrinter, RefusedConnectionsSayNothingWasSent) {
  RefusingPort closed;
  auto target = network_target("127.0.0.1", closed.port).value();
  EXPECT_EQ(send_error(target, job_of(10), quick()), std::string(print_text::kNothingSent));
  Result<void> reached = test_network_printer(target, 2s);
  EXPECT_FALSE(reached.ok()) << "connected to a closed port";
  EXPECT_EQ(reached.error(), print_text::kUnreachable);
}

TEST(NetworkPrinter, ConnectionThatNeverCompletesTimesOut) {
  // A listener whose accept queue is full drops further connection attempts silently, as a
  // powered-off printer on the network would.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  auto target = network_target("127.0.0.1", ntohs(a.sin_port)).value();
  auto timeouts = quick();
  timeouts.connect = 200ms;
  EXPECT_EQ(send_error(target, job_of(10), timeouts), std::string(print_text::kNothingSent));
  EXPECT_FALSE(test_network_printer(target, 200ms).ok());
  ::close(filler);
  ::close(listener);
}

TEST(NetworkPrinter, ReachablePrinterAcceptsATestConnection) {
  PrinterEmulator printer(PrinterBehaviour::kCloseAfterJob);
  EXPECT_TRUE(test_network_printer(printer.target(), 2s).ok());
  // The test connection carries no bytes.
  ASSERT_TRUE(printer.wait_for_jobs(1));
  EXPECT_TRUE(printer.jobs().at(0).empty());
}

}  // namespace
}  // namespace qm
