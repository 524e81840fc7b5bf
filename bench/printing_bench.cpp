// Network printing throughput: a 200 KB raster receipt sent to a printer on the loopback
// interface the way `printer_send` sends it (payload decoding, 4,096-byte pieces with no-delay,
// shutdown, drain), against the same bytes written by a plain socket loop in the same run.
// The quiet drain (a printer that stays connected and silent) is measured on its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

#include "printing/printing.h"
#include "printing/testing/printer_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using qm::testing::PrinterBehaviour;
using qm::testing::PrinterEmulator;

constexpr std::size_t kJobBytes = 200 * 1024;
constexpr int kRounds = 400;

// A raster image command (GS v 0) of a 576-dot-wide receipt, then a cut.
std::vector<std::uint8_t> raster_job() {
  const std::size_t width_bytes = 72;
  const std::size_t rows = (kJobBytes - 8 - 4) / width_bytes;
  std::vector<std::uint8_t> job = {0x1D,
                                   0x76,
                                   0x30,
                                   0x00,
                                   static_cast<std::uint8_t>(width_bytes),
                                   0,
                                   static_cast<std::uint8_t>(rows & 0xFF),
                                   static_cast<std::uint8_t>(rows >> 8)};
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < width_bytes; ++c)
      job.push_back(static_cast<std::uint8_t>((r * 31 + c * 7) % 5 == 0 ? 0xFF : (r ^ c) & 0x3C));
  for (std::uint8_t b : {0x1D, 0x56, 0x41, 0x00}) job.push_back(b);
  job.resize(kJobBytes, 0);
  return job;
}

// The plain loop: connect, write everything, end the sending side, read until the printer
// closes.
// With `piece` set, the loop writes in pieces of that size with no-delay on, as the product
// must, to show what those two rules cost by themselves.
bool plain_send(std::uint16_t port, const std::vector<std::uint8_t>& job, std::size_t piece = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (piece) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  for (std::size_t off = 0; ok && off < job.size();) {
    std::size_t size = piece ? std::min(piece, job.size() - off) : job.size() - off;
    ssize_t n = ::send(fd, job.data() + off, size, MSG_NOSIGNAL);
    if (n <= 0)
      ok = false;
    else
      off += static_cast<std::size_t>(n);
  }
  ok = ok && ::shutdown(fd, SHUT_WR) == 0;
  char buffer[512];
  while (ok) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) ok = false;
  }
  ::close(fd);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double mb_per_s(double seconds) {
  return static_cast<double>(kJobBytes) / seconds / 1e6;
}

}  // namespace

int main() {
  const std::vector<std::uint8_t> job = raster_job();
  const std::string payload = qm::testing::base64_encode(job);

  PrinterEmulator printer(PrinterBehaviour::kCloseAfterJob);
  printer.set_keep_bytes(false);
  std::vector<double> ours, decoding, sending, plain, pieces;
  int failures = 0;
  auto check = [&](bool ok) {
    if (!ok || !printer.wait_for_jobs(1) || printer.jobs().at(0).size() != job.size()) ++failures;
    printer.clear_jobs();
  };

  for (int round = -20; round < kRounds; ++round) {  // the first 20 warm up
    auto t0 = Clock::now();
    auto decoded = Clock::now();
    auto bytes = qm::decode_print_payload(payload);
    decoded = Clock::now();
    bool ok = bytes && qm::send_to_network_printer(printer.target(), bytes.value()).ok();
    auto t1 = Clock::now();
    check(ok);
    auto t2 = Clock::now();
    bool plain_ok = plain_send(printer.port(), job);
    auto t3 = Clock::now();
    check(plain_ok);
    auto t4 = Clock::now();
    bool pieces_ok = plain_send(printer.port(), job, 4096);
    auto t5 = Clock::now();
    check(pieces_ok);
    if (round >= 0) {
      pieces.push_back(std::chrono::duration<double>(t5 - t4).count());
      ours.push_back(std::chrono::duration<double>(t1 - t0).count());
      decoding.push_back(std::chrono::duration<double>(decoded - t0).count());
      sending.push_back(std::chrono::duration<double>(t1 - decoded).count());
      plain.push_back(std::chrono::duration<double>(t3 - t2).count());
    }
  }

  std::printf(
      "job: %zu bytes (%zu characters of base64), %d rounds, printer closes after the job\n",
      job.size(), payload.size(), kRounds);
  std::printf(
      "printer_send path (decode + send + drain): median %.3f ms (%.1f MB/s), mean %.3f ms\n",
      median(ours) * 1e3, mb_per_s(median(ours)), mean(ours) * 1e3);
  std::printf("  of which payload decoding: median %.3f ms\n", median(decoding) * 1e3);
  std::printf("  of which socket work (connect to close): median %.3f ms (%.1f MB/s)\n",
              median(sending) * 1e3, mb_per_s(median(sending)));
  std::printf(
      "plain socket loop:                          median %.3f ms (%.1f MB/s), mean %.3f ms\n",
      median(plain) * 1e3, mb_per_s(median(plain)), mean(plain) * 1e3);
  std::printf("plain loop in 4,096-byte pieces, no-delay: median %.3f ms (%.1f MB/s)\n",
              median(pieces) * 1e3, mb_per_s(median(pieces)));
  std::printf(
      "throughput ratio against the plain loop (median): whole path %.2f, socket work %.2f "
      "(goal >= 0.90)\n",
      median(plain) / median(ours), median(plain) / median(sending));
  std::printf("socket work against the loop in 4,096-byte pieces with no-delay (median): %.2f\n",
              median(pieces) / median(sending));

  // A printer that stays connected and silent: the drain ends after the quiet period.
  PrinterEmulator silent(PrinterBehaviour::kStayOpen);
  silent.set_keep_bytes(false);
  std::vector<double> drained;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    auto bytes = qm::decode_print_payload(payload);
    if (!bytes || !qm::send_to_network_printer(silent.target(), bytes.value())) ++failures;
    drained.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf(
      "silent printer that stays connected: median %.1f ms per job, of which %.1f ms "
      "waiting for 300 ms of quiet\n",
      median(drained) * 1e3, (median(drained) - median(ours)) * 1e3);
  std::printf("failed jobs: %d\n", failures);
  return failures == 0 ? 0 : 1;
}
