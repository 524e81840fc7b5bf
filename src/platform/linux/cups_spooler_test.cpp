/*
 * Drives the CUPS spooler through the application's own printing commands and checks both the
 * answers and what reaches the other side. Three kinds of peer stand in for the scheduler: a port
 * with no listener, an in-process IPP responder whose statuses the test chooses, and a real cupsd
 * that forwards jobs to a printer emulator. Each command test builds an application around a
 * spooler aimed at its peer's loopback port, then sends commands that block until answered. The
 * cupsd tests skip themselves, with the reason, when that scheduler cannot be started.
 */
#include "platform/linux/cups_spooler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/app.h"
#include "lib/test_support.h"
#include "printing/printing.h"
#include "printing/testing/printer_emulator.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCupsd = "/usr/sbin/cupsd";

// A loopback port nobody listens on at the moment of asking.
std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the zero-initialisation, so bind lets the kernel choose an unused one
  // and getsockname reads back which it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A completed TCP connect is the sign that the scheduler is ready; no request is sent and the
// connection is closed at once.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened yields an empty string, so a log that was never written simply adds
// nothing to a skip reason.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A CUPS scheduler of the test's own: configuration, spool and logs in a temporary folder, one
// loopback port. Stopped and removed with the object, however the test ends; should the test
// process die first, the kernel stops it (parent-death signal).
class PrivateCups {
 public:
  // `printers` is the scheduler's printers.conf.
  explicit PrivateCups(const std::string& printers) {
    // mkdtemp overwrites the X's in place, so this must be a writable array. If it fails, dir_
    // stays empty and the destructor has no folder to remove.
    char pattern[] = "/tmp/qm-cups-XXXXXX";
    if (!::mkdtemp(pattern)) {
      skip_reason_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    // The scheduler's helpers run as another user and must reach the spool below this folder.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Returning early here leaves pid_ at -1, so the destructor stops nothing but still removes
    // the folder made above.
    if (!fs::exists(kCupsd)) {
      skip_reason_ = std::string(kCupsd) + " is not installed";
      return;
    }
    // These must exist before start(): opening the output file there creates the file but not its
    // folder.
    for (const char* sub : {"cache", "log", "spool", "spool/tmp", "state", "ppd", "ssl"})
      fs::create_directories(dir_ / sub);
    port_ = free_loopback_port();
    // Every operation is allowed without authentication, because the spooler under test answers
    // each password request with nothing.
    write(dir_ / "cupsd.conf",
          "Listen 127.0.0.1:" + std::to_string(port_) +
              "\nLogLevel warn\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\n"
              "WebInterface No\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
              "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n</Policy>\n");
    // All state the scheduler writes is directed below dir_; only its helper programs and data
    // files come from the installed CUPS.
    std::string files =
        "ServerRoot " + dir_.string() + "\nCacheDir " + (dir_ / "cache").string() + "\nStateDir " +
        (dir_ / "state").string() + "\nRequestRoot " + (dir_ / "spool").string() + "\nTempDir " +
        (dir_ / "spool/tmp").string() + "\nErrorLog " + (dir_ / "log/error_log").string() +
        "\nAccessLog " + (dir_ / "log/access_log").string() + "\nPageLog " +
        (dir_ / "log/page_log").string() + "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n";
    if (::geteuid() != 0) {
      // Unprivileged, the scheduler can only run as the user who starts it.
      files +=
          "User " + std::to_string(::geteuid()) + "\nGroup " + std::to_string(::getegid()) + "\n";
    }
    write(dir_ / "cups-files.conf", files);
    write(dir_ / "printers.conf", printers);
    start();
  }

  // The scheduler is stopped first, so that it is not still writing into the folder while it is
  // removed. The error_code overload keeps a failed removal from throwing out of the destructor.
  ~PrivateCups() {
    stop();
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  // Empty when the scheduler runs; otherwise why it could not start.
  const std::string& skip_reason() const { return skip_reason_; }
  std::uint16_t port() const { return port_; }

 private:
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before cupsd is started to read it.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  void start() {
    // The strings are built before the fork, leaving the child little but system calls to make
    // before it becomes cupsd.
    const std::string conf = (dir_ / "cupsd.conf").string();
    const std::string files = (dir_ / "cups-files.conf").string();
    const std::string output = (dir_ / "log/cupsd.out").string();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      skip_reason_ = "cannot start a process";
      return;
    }
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no death signal would ever arrive. A changed
      // parent id reveals that case, and the child leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      // The -f option keeps cupsd in the foreground, so what it prints about a bad configuration
      // lands in this file and can be quoted in the skip reason.
      int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      ::execl(kCupsd, "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Exit is checked before the port, so a scheduler that dies, or an exec that failed with
      // 127, is reported at once instead of after the full 15 s. Once reaped, the process id may
      // be reused, so it is forgotten and stop() will not signal it.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        skip_reason_ =
            "cupsd exited at start: " + read_text(output) + read_text(dir_ / "log/error_log");
        return;
      }
      if (accepts_connections(port_)) return;
      std::this_thread::sleep_for(20ms);
    }
    skip_reason_ = "cupsd did not listen within 15 s: " + read_text(dir_ / "log/error_log");
    stop();
  }

  void stop() {
    // Besides skipping a scheduler that never ran, this guard matters because kill with -1 would
    // signal every process the user may signal, and 0 the test's own process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // 250 rounds of 20 ms give the scheduler about 5 s to end by itself before it is killed. The
    // final waitpid may block, as SIGKILL cannot be ignored.
    for (int i = 0; i < 250; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  fs::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string skip_reason_;
};

// Builds one section of printers.conf, so several queues are made by joining the results. With
// `accepting` false the queue exists and is listed but takes no jobs.
std::string queue(const std::string& name, const std::string& device, bool accepting = true) {
  return "<Printer " + name + ">\nDeviceURI " + device + "\nState Idle\nAccepting " +
         (accepting ? "Yes" : "No") + "\nShared No\n</Printer>\n";
}

// Turns the asynchronous command into a blocking one. The pair holds whether it succeeded and its
// text: JSON on success, the plain error message otherwise. A missing answer is recorded as a test
// failure without ending the test.
std::pair<bool, std::string> call(Application& app, const std::string& name, const Json& args) {
  qm::testing::Answer answer;
  app.invoke(name, args, answer.reply());
  EXPECT_TRUE(answer.wait(60s)) << name << " was never answered";
  return {answer.ok(), answer.payload()};
}

std::unique_ptr<Application> app_with(std::shared_ptr<Spooler> spooler) {
  CommandTable table;
  register_printing_commands(table, std::move(spooler));
  AppBuilder builder;
  builder.invoke_handler(std::move(table));
  return builder.build(AppContext{});
}

// A scheduler of the test's own that speaks just enough IPP for one raw job: it lists one printer,
// finds any, and answers job creation and the job's document with the statuses it is given.
class AnsweringScheduler {
 public:
  AnsweringScheduler(ipp_status_t create_job, ipp_status_t send_document)
      : create_job_(create_job), send_document_(send_document) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 8);
    // Started last, in the constructor's body, when the mutex and the list declared after thread_
    // already exist. The socket is listening by now, so a client that connects before the first
    // accept waits in the backlog.
    thread_ = std::thread([this] { serve(); });
  }

  ~AnsweringScheduler() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept, which ends serve(). The descriptor is closed
    // only after the join, so its number cannot be reused while the thread still uses it. The join
    // also waits for a connection being served to end.
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

  // Returns a copy made under the lock, since the serving thread appends to the list.
  std::vector<ipp_op_t> operations() {
    std::lock_guard lock(mutex_);
    return operations_;
  }

 private:
  // Connections are served one after another, each until answer() returns false, for instance
  // because the client closed it.
  void serve() {
    while (http_t* http = httpAcceptConnection(listener_, 1)) {
      while (answer(http)) {
      }
      httpClose(http);
    }
  }

  // Reads one complete request and writes one response. True means that the connection can carry
  // another request.
  bool answer(http_t* http) {
    char uri[HTTP_MAX_URI];
    if (httpReadRequest(http, uri, sizeof uri) != HTTP_STATE_POST) return false;
    http_status_t fields;
    while ((fields = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (fields != HTTP_STATUS_OK) return false;
    // A client that announced "Expect: 100-continue" holds its body back until it gets this
    // interim answer.
    if (httpGetExpect(http) == HTTP_STATUS_CONTINUE) httpWriteResponse(http, HTTP_STATUS_CONTINUE);
    ipp_t* request = ippNew();
    ipp_state_t state;
    while ((state = ippRead(http, request)) != IPP_STATE_DATA) {
      if (state == IPP_STATE_ERROR) {
        ippDelete(request);
        return false;
      }
    }
    ipp_op_t op = ippGetOperation(request);
    char document[4096];
    // Whatever follows the IPP attributes is the raw document. It is read to the end and dropped,
    // so that the next request on this connection starts at the right byte.
    while (httpRead2(http, document, sizeof document) > 0) {
    }
    // The response takes its request id from the request, so it has to be made before the request
    // is deleted.
    ipp_t* response = ippNewResponse(request);
    ippDelete(request);
    ippSetStatusCode(response, op == IPP_OP_CREATE_JOB      ? create_job_
                               : op == IPP_OP_SEND_DOCUMENT ? send_document_
                                                            : IPP_STATUS_OK);
    if (op == IPP_OP_CUPS_GET_PRINTERS)
      ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "Receipt");
    // Any positive number would do; start_document() treats a missing or zero job-id as a refused
    // job.
    if (op == IPP_OP_CREATE_JOB) ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 7);
    {
      // Recorded before the response goes out, so a client that has its answer can rely on finding
      // the operation in the list.
      std::lock_guard lock(mutex_);
      operations_.push_back(op);
    }
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, ippLength(response));
    bool written = httpWriteResponse(http, HTTP_STATUS_OK) == 0;
    while (written && (state = ippWrite(http, response)) != IPP_STATE_DATA)
      written = state != IPP_STATE_ERROR;
    ippDelete(response);
    return written;
  }

  ipp_status_t create_job_;
  ipp_status_t send_document_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<ipp_op_t> operations_;
};

// Checks how each stage's status becomes the command's answer. An error at job creation means
// nothing was sent, so the job is rejected; an error after the document has gone out leaves its
// fate open, so the answer is the uncertain one.
TEST(CupsSpooler, EverySuccessfulStatusOfTheSchedulerCountsAsSent) {
  struct Case {
    ipp_status_t create_job;
    ipp_status_t send_document;
    bool sent;
    std::string_view text;
  };
  const Case cases[] = {
      {IPP_STATUS_OK, IPP_STATUS_OK, true, ""},
      {IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED, IPP_STATUS_OK, true, ""},
      {IPP_STATUS_OK, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED, true, ""},
      {IPP_STATUS_OK, IPP_STATUS_OK_CONFLICTING, true, ""},
      {IPP_STATUS_ERROR_NOT_POSSIBLE, IPP_STATUS_OK, false, print_text::kJobRejected},
      {IPP_STATUS_OK, IPP_STATUS_ERROR_INTERNAL, false, print_text::kSpoolUncertain},
  };
  for (const Case& c : cases) {
    // A fresh scheduler for each case keeps the recorded operations of one case out of the next.
    AnsweringScheduler scheduler(c.create_job, c.send_document);
    auto app = app_with(cups_spooler("127.0.0.1", scheduler.port()));
    auto [ok, text] = call(*app, "system_print", Json{{"printer", "Receipt"}, {"payload", "QUJD"}});
    const std::string what = std::string(ippErrorString(c.create_job)) + " then " +
                             ippErrorString(c.send_document);
    EXPECT_EQ(ok, c.sent) << what << ": " << text;
    if (c.sent) EXPECT_EQ(text, R"({"status":"SENT"})") << what;
    else EXPECT_EQ(text, c.text) << what;
    if (c.sent) {
      // The answer alone would not show that a document was sent, so the scheduler's own record is
      // checked as well.
      std::vector<ipp_op_t> seen = scheduler.operations();
      EXPECT_NE(std::find(seen.begin(), seen.end(), IPP_OP_SEND_DOCUMENT), seen.end()) << what;
    }
  }
}

// A refused connection must give an empty list rather than nullopt, which printers() keeps for a
// scheduler that was reached but failed the query.
TEST(CupsSpooler, SchedulerThatIsNotRunningHasNoPrinters) {
  auto spooler = cups_spooler("127.0.0.1", free_loopback_port());
  auto printers = spooler->printers();
  ASSERT_TRUE(printers.has_value());
  EXPECT_TRUE(printers->empty());
  EXPECT_EQ(spooler->open("Receipt"), nullptr);
}

TEST(CupsSpooler, RawJobReachesThePrinterByteForByte) {
  qm::testing::PrinterEmulator printer(qm::testing::PrinterBehaviour::kCloseAfterJob);
  const std::string device = "socket://127.0.0.1:" + std::to_string(printer.port());
  // All three queues lead to the same emulator, so "Closed" differs only in refusing jobs.
  PrivateCups cups(queue("Receipt", device) + queue("Kitchen", device) +
                   queue("Closed", device, false));
  if (!cups.skip_reason().empty()) GTEST_SKIP() << cups.skip_reason();

  auto app = app_with(cups_spooler("127.0.0.1", cups.port()));
  auto [listed, names] = call(*app, "system_printers", Json::object());
  ASSERT_TRUE(listed) << names;
  Json list = Json::parse(names);
  std::vector<std::string> sorted = list.get<std::vector<std::string>>();
  // Sorted so that the test does not depend on the order in which the scheduler lists its queues.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"Closed", "Kitchen", "Receipt"}));

  // Every byte value, and an ESC/POS cut at the end.
  std::vector<std::uint8_t> job;
  // Three rounds of 256 values plus the 5 bytes of the cut make 773 bytes. A filter or text
  // conversion on the way would change some of them.
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) job.push_back(static_cast<std::uint8_t>(b));
  for (std::uint8_t b : {0x1B, 0x40, 0x1D, 0x56, 0x00}) job.push_back(b);
  EXPECT_EQ(call(*app, "system_print",
                 Json{{"printer", "Receipt"}, {"payload", testing::base64_encode(job)}}),
            std::make_pair(true, std::string(R"({"status":"SENT"})")));
  // "SENT" only says that the scheduler took the job; it passes it on to the device afterwards,
  // hence the wait.
  ASSERT_TRUE(printer.wait_for_jobs(1, 30s)) << "the scheduler never delivered the job";
  EXPECT_EQ(printer.jobs().at(0), job);

  // This queue is found when opened and refuses only the job's creation, so the answer is a
  // rejection, not an unknown printer.
  EXPECT_EQ(call(*app, "system_print", Json{{"printer", "Closed"}, {"payload", "QUJD"}}),
            std::make_pair(false, std::string(print_text::kJobRejected)));
  // A name must match exactly: another case, an added path segment or a full URI must not end up
  // at "Receipt".
  for (const char* name :
       {"receipt", "Nowhere", "Receipt/extra", "ipp://127.0.0.1/printers/Receipt"})
    EXPECT_EQ(call(*app, "system_print", Json{{"printer", name}, {"payload", "QUJD"}}),
              std::make_pair(false, std::string(print_text::kNotFound)))
        << name;
}

// Here the scheduler runs but has no queues, which must read as a successful empty list, just like
// one that is not running.
TEST(CupsSpooler, SchedulerWithoutPrintersAnswersAnEmptyList) {
  PrivateCups cups("");
  if (!cups.skip_reason().empty()) GTEST_SKIP() << cups.skip_reason();
  auto app = app_with(cups_spooler("127.0.0.1", cups.port()));
  EXPECT_EQ(call(*app, "system_printers", Json::object()), std::make_pair(true, std::string("[]")));
}

}  // namespace
}  // namespace qm
