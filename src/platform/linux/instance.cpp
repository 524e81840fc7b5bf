#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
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

std::atomic<int> g_open_errno{0};
std::atomic<int> g_lock_errno{0};

int open_lock_file(int dir_fd) {
  if (int simulated = g_open_errno.load()) {
    errno = simulated;
    return -1;
  }
  // Close-on-exec: a helper process the window starts must not inherit the claim and keep it
  // after this process has gone. Never through a link: the lock must be this folder's own file.
  return ::openat(dir_fd, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int lock_lock_file(int fd) {
  if (int simulated = g_lock_errno.load()) {
    errno = simulated;
    return -1;
  }
  return ::flock(fd, LOCK_EX | LOCK_NB);
}

std::string user_name() {
  if (passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(::geteuid());
}

// The file that keeps a second app off the folder cannot be used: say which, why and what to do.
// `locking` tells a lock refused by the system apart from a file that would not open.
std::string lock_problem(const std::filesystem::path& file, int error, bool locking) {
  const std::string path = file.string();
  std::string why;
  std::string what_to_do;
  if (locking) {
    why = "it cannot be locked on this disk (" + std::string(std::strerror(error)) + ")";
    what_to_do = "Keep the data folder on a local disk, or ask your administrator to check it.";
  } else if (error == EISDIR) {
    why = "it is a folder";
    what_to_do = "Move that folder away or remove it.";
  } else if (error == ELOOP) {
    why = "it is a link";
    what_to_do = "Remove the link.";
  } else if (error == EACCES || error == EPERM || error == EROFS) {
    why = "it belongs to another user or may not be opened";
    what_to_do = "Give it back to your user (sudo chown " + user_name() + " '" + path +
                 "') or remove it (sudo rm '" + path + "').";
  } else {
    why = "it cannot be opened (" + std::string(std::strerror(error)) + ")";
    what_to_do = "Remove it, or ask your administrator to check the data folder.";
  }
  return path + " is in the way: " + why +
         ". This file keeps a second Quillmarch POS from using the same data folder. " +
         what_to_do + " Then start Quillmarch POS again.";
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
  if (dir_fd < 0) {
    claim.problem_ = lock_problem(dir, errno, false);
    return claim;
  }
  sockaddr_un address;
  bool addressable = socket_address(dir, dir_fd, address);
  claim.lock_fd_ = open_lock_file(dir_fd);
  if (claim.lock_fd_ < 0) {
    claim.problem_ = lock_problem(dir / kLockName, errno, false);
    ::close(dir_fd);
    return claim;
  }
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (lock_lock_file(claim.lock_fd_) == 0) {
      claim.state_ = State::kOurs;
      // Without a listener the folder is still ours; later starts then wait and give up.
      if (addressable) claim.listen_fd_ = listen_on(dir_fd, address);
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      claim.problem_ = lock_problem(dir / kLockName, errno, true);
      break;
    }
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
      problem_(std::move(other.problem_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)) {}

InstanceClaim& InstanceClaim::operator=(InstanceClaim&& other) noexcept {
  if (this != &other) {
    this->~InstanceClaim();
    state_ = other.state_;
    problem_ = std::move(other.problem_);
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

void fail_instance_lock_for_testing(int open_errno, int lock_errno) {
  g_open_errno = open_errno;
  g_lock_errno = lock_errno;
}

}  // namespace qm
