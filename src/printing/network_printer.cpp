#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "printing/printing.h"

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kWritePiece = 4096;
constexpr std::size_t kDrainRead = 512;

// Dotted decimal with exactly four parts of 0 to 255. A part with a leading zero ("010") is
// refused: some parsers read it as octal, and a cashier's typo must not reach another address.
std::optional<in_addr> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    unsigned number = 0;
    while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9')
      number = number * 10 + static_cast<unsigned>(text[i++] - '0');
    std::size_t digits = i - start;
    if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    value = (value << 8) | number;
  }
  if (i != text.size()) return std::nullopt;
  in_addr address{};
  address.s_addr = htonl(value);
  return address;
}

// An IPv6 address without brackets or zone. An IPv4 address written inside one (such as
// "::ffff:10.0.0.1") stays an IPv6 address and is judged as one.
std::optional<in6_addr> parse_ipv6(const std::string& text) {
  if (text.find(':') == std::string::npos) return std::nullopt;
  // The system parser reads C text: "fd00::1\0.evil" would pass as fd00::1.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  in6_addr address{};
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  return address;
}

bool is_private(const in_addr& address) {
  std::uint32_t a = ntohl(address.s_addr);
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

bool is_private(const in6_addr& address) {
  return (address.s6_addr[0] & 0xFE) == 0xFC;
}

NetworkPrinterTarget make_target(const in_addr& address, std::uint16_t port) {
  NetworkPrinterTarget target;
  auto* sin = reinterpret_cast<sockaddr_in*>(&target.address);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(port);
  sin->sin_addr = address;
  target.length = sizeof(sockaddr_in);
  return target;
}

NetworkPrinterTarget make_target(const in6_addr& address, std::uint16_t port) {
  NetworkPrinterTarget target;
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&target.address);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  sin6->sin6_addr = address;
  target.length = sizeof(sockaddr_in6);
  return target;
}

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

int poll_timeout(Clock::duration left) {
  auto ms = std::chrono::ceil<milliseconds>(left).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1'000'000));
}

// A connected socket, or none when the connection failed or took longer than `limit`.
Socket connect_within(const NetworkPrinterTarget& target, milliseconds limit) {
  Socket socket(::socket(target.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return {};
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target.address), target.length) ==
      0)
    return socket;
  if (errno != EINPROGRESS) return {};
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return {};
    pollfd entry{socket.fd(), POLLOUT, 0};
    int ready = ::poll(&entry, 1, poll_timeout(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    break;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    return {};
  return socket;
}

bool set_timeout(int fd, int option, milliseconds value) {
  // A zero timeval means "wait forever"; the shortest real wait is what a zero asks for.
  auto us = std::max<long long>(std::chrono::microseconds(value).count(), 1000);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Every later wait is bounded by the socket's own timeouts, so it goes back to blocking mode.
bool configure_timeouts(int fd, const NetworkTimeouts& timeouts) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  return set_timeout(fd, SO_SNDTIMEO, timeouts.send) &&
         set_timeout(fd, SO_RCVTIMEO, timeouts.receive);
}

// Each piece is written completely before the next. MSG_NOSIGNAL: a printer that drops the
// connection must give an error here, not a SIGPIPE that ends the whole application.
bool write_all(int fd, std::span<const std::uint8_t> job) {
  for (std::size_t offset = 0; offset < job.size();) {
    std::size_t piece = std::min(kWritePiece, job.size() - offset);
    std::size_t done = 0;
    while (done < piece) {
      ssize_t n = ::send(fd, job.data() + offset + done, piece - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return false;  // includes the send timeout (EAGAIN)
      }
    }
    offset += piece;
  }
  return true;
}

// Reads and drops what the printer says after the job until it closes, falls quiet or the
// total limit is reached. False when the connection broke.
bool drain(int fd, const NetworkTimeouts& timeouts) {
  std::uint8_t buffer[kDrainRead];
  const auto start = Clock::now();
  auto last_bytes = start;
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    auto now = Clock::now();
    if (n > 0)
      last_bytes = now;
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return false;
    if (now - last_bytes >= timeouts.drain_quiet || now - start >= timeouts.drain_total)
      return true;
  }
}

}  // namespace

Result<NetworkPrinterTarget> check_network_printer(const std::string& host, std::uint16_t port) {
  std::optional<NetworkPrinterTarget> target;
  if (auto v4 = parse_ipv4(host)) {
    if (!is_private(*v4)) return failed(print_text::kNotPrivate);
    target = make_target(*v4, port);
  } else if (auto v6 = parse_ipv6(host)) {
    if (!is_private(*v6)) return failed(print_text::kNotPrivate);
    target = make_target(*v6, port);
  } else {
    return failed(print_text::kNotNumeric);
  }
  if (!((port >= 9100 && port <= 9199) || port == 515)) return failed(print_text::kBadPort);
  return Result<NetworkPrinterTarget>::of(*target);
}

Result<NetworkPrinterTarget> network_target(const std::string& numeric_host, std::uint16_t port) {
  if (auto v4 = parse_ipv4(numeric_host))
    return Result<NetworkPrinterTarget>::of(make_target(*v4, port));
  if (auto v6 = parse_ipv6(numeric_host))
    return Result<NetworkPrinterTarget>::of(make_target(*v6, port));
  return failed(print_text::kNotNumeric);
}

Result<void> send_to_network_printer(const NetworkPrinterTarget& target,
                                     std::span<const std::uint8_t> job,
                                     const NetworkTimeouts& timeouts) {
  Socket socket = connect_within(target, timeouts.connect);
  if (!socket) return failed(print_text::kNothingSent);
  if (!configure_timeouts(socket.fd(), timeouts)) return failed(print_text::kTimeoutSetup);
  int on = 1;
  (void)::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!write_all(socket.fd(), job) || ::shutdown(socket.fd(), SHUT_WR) != 0 ||
      !drain(socket.fd(), timeouts))
    return failed(print_text::kInterrupted);
  return Result<void>::done();
}

Result<void> test_network_printer(const NetworkPrinterTarget& target,
                                  milliseconds connect_timeout) {
  if (!connect_within(target, connect_timeout)) return failed(print_text::kUnreachable);
  return Result<void>::done();
}

}  // namespace qm
