#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace qm {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr std::string_view kRaise = "raise\n";
constexpr std::string_view kRaised = "ok\n";
// How long a later start waits for the owner's answer once connected, and how long the owner
// waits for a connected caller's request: both are local and answer at once when healthy.
constexpr int kAnswerMs = 3000;
constexpr int kRequestMs = 500;

// The socket's address in the folder. A folder path too long for a socket address is reached
// through the process's own handle on the folder.
bool socket_address(const std::filesystem::path& dir, int dir_fd, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = (dir / kSocketName).string();
  if (path.size() >= sizeof address.sun_path)
    path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketName;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int listen_on(int dir_fd, const sockaddr_un& address) {
  // Only the owner gets here: a file left by an owner that was killed is stale.
  ::unlinkat(dir_fd, kSocketName, 0);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (POLLIN | POLLHUP));
}

enum class Asked { kRaised, kNoAnswer, kNotListening };

Asked ask_to_raise(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Asked::kNotListening;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Asked::kNotListening;
  }
  Asked result = Asked::kNoAnswer;
  char answer[8] = {};
  if (::send(fd, kRaise.data(), kRaise.size(), MSG_NOSIGNAL) == ssize_t(kRaise.size()) &&
      wait_readable(fd, kAnswerMs) && ::recv(fd, answer, sizeof answer, 0) >= 2 &&
      std::string_view(answer, kRaised.size()) == kRaised)
    result = Asked::kRaised;
  ::close(fd);
  return result;
}

}  // namespace

InstanceClaim InstanceClaim::claim(const std::filesystem::path& dir,
                                   std::chrono::milliseconds patience) {
  InstanceClaim claim;
  int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return claim;
  sockaddr_un address;
  bool addressable = socket_address(dir, dir_fd, address);
  // Close-on-exec: a helper process the window starts must not inherit the claim and keep it
  // after this process has gone.
  claim.lock_fd_ =
      ::openat(dir_fd, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (claim.lock_fd_ < 0) {
    ::close(dir_fd);
    return claim;
  }
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(claim.lock_fd_, LOCK_EX | LOCK_NB) == 0) {
      claim.state_ = State::kOurs;
      // Without a listener the folder is still ours; later starts then wait and give up.
      if (addressable) claim.listen_fd_ = listen_on(dir_fd, address);
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    Asked asked = addressable ? ask_to_raise(address) : Asked::kNotListening;
    if (asked == Asked::kRaised) {
      claim.state_ = State::kOtherRaised;
      break;
    }
    if (asked == Asked::kNoAnswer || std::chrono::steady_clock::now() >= deadline) {
      claim.state_ = State::kOtherRunning;
      break;
    }
    // The owner is starting (not listening yet) or closing (no longer listening).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(dir_fd);
  if (claim.state_ != State::kOurs) {
    ::close(claim.lock_fd_);
    claim.lock_fd_ = -1;
  }
  return claim;
}

InstanceClaim::InstanceClaim(InstanceClaim&& other) noexcept
    : state_(other.state_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)) {}

InstanceClaim& InstanceClaim::operator=(InstanceClaim&& other) noexcept {
  if (this != &other) {
    this->~InstanceClaim();
    state_ = other.state_;
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
  }
  return *this;
}

InstanceClaim::~InstanceClaim() {
  stop_listening();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void InstanceClaim::stop_listening() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

int InstanceClaim::take_raise_request() {
  if (listen_fd_ < 0) return -1;
  int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return -1;
  char request[16] = {};
  ssize_t n = wait_readable(peer, kRequestMs) ? ::recv(peer, request, sizeof request, 0) : -1;
  if (n < ssize_t(kRaise.size()) || std::string_view(request, kRaise.size()) != kRaise) {
    ::close(peer);
    return -1;
  }
  return peer;
}

void InstanceClaim::finish_raise_request(int peer) {
  ::send(peer, kRaised.data(), kRaised.size(), MSG_NOSIGNAL);
  ::close(peer);
}

}  // namespace qm
