#pragma once

// Test helper: runs the test business server (testing/server/main.mjs) as a child process for
// the length of a fixture, and talks to its control interface. Test code only.

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "lib/json.h"

#ifndef QM_SOURCE_DIR
#error "QM_SOURCE_DIR must name the source tree (set by the test's CMake target)"
#endif
#ifndef QM_NODE
#define QM_NODE "node"
#endif

namespace qm::testing {

class TestServer {
 public:
  // Starts the server and waits for its JSON start line. Throws when it does not start.
  TestServer() {
    // The server is on loopback: never reach it through a proxy named in the environment.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(name);
      std::string value = "127.0.0.1,localhost";
      if (old && *old) value += std::string(",") + old;
      ::setenv(name, value.c_str(), 1);
    }
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      std::string script = std::string(QM_SOURCE_DIR) + "/testing/server/main.mjs";
      execlp(QM_NODE, QM_NODE, script.c_str(), "--exit-with-stdin", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];  // closing it tells the server to stop, also if this process dies
    std::string line = read_line(from_child[0], std::chrono::seconds(30));
    close(from_child[0]);
    info_ = Json::parse(line, nullptr, false);
    if (info_.is_discarded() || !info_.contains("baseUrl")) {
      stop();
      throw std::runtime_error("the test server did not start: " + line);
    }
  }
  ~TestServer() { stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string base_url() const { return info_["baseUrl"].get<std::string>(); }
  std::string ca_file() const { return info_["caFile"].get<std::string>(); }
  std::string connection_code() const { return info_["connectionCode"].get<std::string>(); }
  int api_port() const { return info_["apiPort"].get<int>(); }
  const Json& info() const { return info_; }

  // One call to the control interface; answers the parsed JSON (throws on a transport failure).
  Json control(const std::string& method, const std::string& path,
               const Json& body = Json()) const {
    CURL* h = curl_easy_init();
    std::string url = info_["controlUrl"].get<std::string>() + path;
    std::string payload = body.is_null() ? std::string() : body.dump();
    std::string out;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error("control request failed: " + path);
    return Json::parse(out);
  }

  // Shorthands for the control endpoints.
  Json fault(const Json& rule) const { return control("POST", "/faults", rule); }
  Json counters() const { return control("GET", "/counters"); }
  Json requests() const { return control("GET", "/requests"); }
  std::string new_connection_code() const {
    return control("POST", "/connection-codes", Json::object())["code"].get<std::string>();
  }

 private:
  static std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  void stop() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  Json info_;
};

}  // namespace qm::testing
