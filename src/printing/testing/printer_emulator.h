#pragma once

#include <string>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "printing/printing.h"

namespace qm::testing {

// How the emulated printer behaves once a client has connected.
enum class PrinterBehaviour {
  kCloseAfterJob,  // reads the job, closes its side at once
  kStayOpen,       // reads the job, then stays connected and silent until the client leaves
  kChatter,        // reads the job, then sends status bytes without end
  kResetAfterJob,  // reads the job, then resets the connection
  kStopReading,    // accepts, never reads (its small receive buffer fills quickly)
  kHangUpMidJob,   // closes its side at once, reads a little of the job, then resets
};

// A receipt printer listening on 127.0.0.1, serving each connection on a thread of its
// own. Everything it opened is closed when it is destroyed.
class PrinterEmulator {
 public:
  explicit PrinterEmulator(PrinterBehaviour behaviour);
  ~PrinterEmulator();
  PrinterEmulator(const PrinterEmulator&) = delete;
  PrinterEmulator& operator=(const PrinterEmulator&) = delete;

  std::uint16_t port() const { return port_; }
  NetworkPrinterTarget target() const;
  // Waits until `count` jobs have been read completely (the client ended its side); false when
  // they did not arrive within `limit`.
  bool wait_for_jobs(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The bytes of each job read so far, in order.
  std::vector<std::vector<std::uint8_t>> jobs();
  void clear_jobs();
  // Keep only a count of the bytes (benchmarks).
  void set_keep_bytes(bool keep);
  std::size_t connections() const;

 private:
  void run();
  void serve(int client);
  bool read_job(int client, std::vector<std::uint8_t>& job);
  // Waits until `fd` is readable or the emulator stops; false when stopping.
  bool wait_readable(int fd, int timeout_ms = -1);

  PrinterBehaviour behaviour_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> jobs_;
  std::size_t jobs_done_ = 0;
  std::size_t connections_ = 0;
  bool keep_bytes_ = true;
  std::vector<std::thread> servers_;
  std::thread thread_;
};

// Standard base64 of a job, as the page sends print payloads.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

}  // namespace qm::testing
