/*
 * Runs a small TCP server on the loopback interface that plays a printer for tests. One thread
 * accepts connections and gives each its own thread, which reads a job until the client ends its
 * side and then acts out the chosen behaviour. Finished jobs and the counters are shared under one
 * mutex, and a condition variable wakes those waiting for jobs. Every wait for input also watches
 * a stop pipe, through which the destructor ends all threads.
 */
#include "printing/testing/printer_emulator.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qm::testing {

PrinterEmulator::PrinterEmulator(PrinterBehaviour behaviour) : behaviour_(behaviour) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (behaviour_ == PrinterBehaviour::kStopReading) {
    // Accepted connections inherit it: a printer that stops reading stalls its sender sooner.
    int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back.
  // Several emulators can therefore run side by side.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("listen failed");
  port_ = ntohs(address.sin_port);
  // Started last, because run() uses the listener and the stop pipe at once.
  thread_ = std::thread([this] { run(); });
}

PrinterEmulator::~PrinterEmulator() {
  char byte = 0;
  (void)!::write(stop_pipe_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

NetworkPrinterTarget PrinterEmulator::target() const {
  return network_target("127.0.0.1", port_).value();
}

bool PrinterEmulator::wait_for_jobs(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The count is tested before the first wait, so jobs that finished earlier are included. It
  // restarts at zero with clear_jobs().
  return changed_.wait_for(lock, limit, [&] { return jobs_done_ >= count; });
}

std::vector<std::vector<std::uint8_t>> PrinterEmulator::jobs() {
  std::lock_guard lock(mutex_);
  return jobs_;
}

void PrinterEmulator::clear_jobs() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
  jobs_done_ = 0;
}

void PrinterEmulator::set_keep_bytes(bool keep) {
  std::lock_guard lock(mutex_);
  keep_bytes_ = keep;
}

std::size_t PrinterEmulator::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool PrinterEmulator::wait_readable(int fd, int timeout_ms) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    int ready = ::poll(entries, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // The stop pipe is checked first, so stopping wins even when the descriptor has data waiting.
    if (entries[1].revents) return false;
    return true;  // readable, or the timeout passed
  }
}

void PrinterEmulator::run() {
  while (wait_readable(listener_)) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    // One thread per connection, as a printer with several clients would answer them.
    std::lock_guard lock(mutex_);
    servers_.emplace_back([this, client] { serve(client); });
  }
  std::vector<std::thread> servers;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock but joined without it: a server still finishing
    // needs the mutex to record its job, and joining while holding it would deadlock.
    servers.swap(servers_);
  }
  for (auto& server : servers) server.join();
}

bool PrinterEmulator::read_job(int client, std::vector<std::uint8_t>& job) {
  std::uint8_t buffer[65536];
  bool keep;
  {
    std::lock_guard lock(mutex_);
    // Read once per job, so a change through set_keep_bytes() applies from the next connection on.
    keep = keep_bytes_;
  }
  for (;;) {
    // A stop or a receive error gives false, and serve() then drops the partial job instead of
    // counting it.
    if (!wait_readable(client)) return false;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (keep)
      job.insert(job.end(), buffer, buffer + n);
    else
      job.resize(job.size() + static_cast<std::size_t>(n));  // size only, never read
  }
}

void PrinterEmulator::serve(int client) {
  if (behaviour_ == PrinterBehaviour::kHangUpMidJob) {
    // Its closing first puts the sender's side in CLOSE_WAIT; the reset that follows makes the
    // sender's next write fail with EPIPE, the error that raises SIGPIPE.
    ::shutdown(client, SHUT_WR);
    std::uint8_t buffer[4096];
    std::size_t read = 0;
    // Full chunks of 4096 bytes end the loop after 16 rounds, at 65536. Jobs cut off here are
    // never recorded, so wait_for_jobs() does not see them.
    while (read < 65536 && wait_readable(client)) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      read += static_cast<std::size_t>(n);
    }
    ::close(client);  // with unread bytes waiting: a reset
    return;
  }
  if (behaviour_ == PrinterBehaviour::kStopReading) {
    // Holds the connection without reading until the emulator stops.
    pollfd stop{stop_pipe_[0], POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(client);
    return;
  }

  std::vector<std::uint8_t> job;
  bool complete = read_job(client, job);
  if (complete) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++jobs_done_;
    changed_.notify_all();
  }

  switch (behaviour_) {
    // The last two of these returned above and are listed only to cover every enumerator.
    case PrinterBehaviour::kCloseAfterJob:
    case PrinterBehaviour::kStopReading:
    case PrinterBehaviour::kHangUpMidJob:
      break;
    case PrinterBehaviour::kStayOpen: {
      // Silent, and never the one to close: the client's drain has to end on its own.
      pollfd stop{stop_pipe_[0], POLLIN, 0};
      while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
      }
      break;
    }
    case PrinterBehaviour::kChatter: {
      const std::uint8_t status[4] = {0x10, 0x04, 0x01, 0x12};
      while (::send(client, status, sizeof status, MSG_NOSIGNAL) >= 0) {
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        // The 10 ms timeout both paces the status bytes and checks for a stop: zero means no stop
        // yet, so the loop sends again. A client that has gone ends it through the failing send,
        // with MSG_NOSIGNAL keeping SIGPIPE away.
        if (::poll(&stop, 1, 10) != 0) break;
      }
      break;
    }
    case PrinterBehaviour::kResetAfterJob: {
      // Lingering switched on with zero seconds makes the close below send a reset instead of an
      // orderly end.
      linger hard{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      break;
    }
  }
  ::close(client);
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each started group of three bytes, plus one for the terminator that
  // EVP_EncodeBlock writes. Five bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize
  // drops the terminator.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace qm::testing
