#include "platform/linux/cups_spooler.h"

#include <cups/cups.h>

#include <utility>

namespace qm {

namespace {

constexpr int kConnectTimeoutMs = 10000;

// Nobody can answer a password prompt from here; without this, libcups would ask on the
// terminal the application was started from and block the command.
const char* no_password(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

// Every status of the successful class counts, not only plain "ok": a scheduler that ignored or
// substituted an attribute it did not support still took the job.
bool succeeded(ipp_status_t status) {
  return status >= IPP_STATUS_OK && status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// Where one printer is reached: its URI for the request and its resource on the scheduler.
struct PrinterAddress {
  std::string uri;
  std::string resource;
};

class CupsPrinter final : public SpoolPrinter {
 public:
  CupsPrinter(HttpPtr http, std::string name, PrinterAddress address)
      : http_(std::move(http)), name_(std::move(name)), address_(std::move(address)) {}

  // A plain Create-Job on this connection: the library's convenience call looks the printer up
  // again on its own and did not find it on a scheduler other than the configured one.
  bool start_document(const std::string& document_name) override {
    document_name_ = document_name;
    IppPtr request(ippNewRequest(IPP_OP_CREATE_JOB));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 address_.uri.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 document_name.c_str());
    IppPtr response(cupsDoRequest(http_.get(), request.release(), address_.resource.c_str()));
    if (!response || !succeeded(cupsLastError())) return false;
    ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    job_id_ = id ? ippGetInteger(id, 0) : 0;
    return job_id_ > 0;
  }

  bool start_page() override {
    // The job's only document, sent as raw bytes with no filter in between.
    page_started_ = cupsStartDocument(http_.get(), name_.c_str(), job_id_, document_name_.c_str(),
                                      CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE;
    return page_started_;
  }

  std::size_t write(std::span<const std::uint8_t> bytes) override {
    if (cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(bytes.data()),
                             bytes.size()) != HTTP_STATUS_CONTINUE)
      return 0;
    return bytes.size();
  }

  bool end_page() override {
    page_ended_ = succeeded(cupsFinishDocument(http_.get(), name_.c_str()));
    return page_ended_;
  }

  bool end_document() override {
    if (job_id_ <= 0) return false;
    // A job created without its document would wait in the queue for one; take it back out.
    if (!page_started_)
      return succeeded(cupsCancelJob2(http_.get(), name_.c_str(), job_id_, 0));
    return page_ended_;
  }

 private:
  HttpPtr http_;
  std::string name_;
  PrinterAddress address_;
  std::string document_name_;
  int job_id_ = 0;
  bool page_started_ = false;
  bool page_ended_ = false;
};

class CupsSpooler final : public Spooler {
 public:
  CupsSpooler(std::string server, int port) : server_(std::move(server)), port_(port) {}

  std::optional<std::vector<std::string>> printers() override {
    HttpPtr http = connect();
    // A scheduler that is not running has no printers to offer.
    if (!http) return std::vector<std::string>{};

    IppPtr request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    // cupsDoRequest takes the request over, whatever it answers.
    IppPtr response(cupsDoRequest(http.get(), request.release(), "/"));
    ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<std::string>{};  // no queues yet
    if (!response || !succeeded(status)) return std::nullopt;

    std::vector<std::string> names;
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr;
         attr = ippNextAttribute(response.get())) {
      const char* attr_name = ippGetName(attr);
      if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || !attr_name ||
          std::string_view(attr_name) != "printer-name")
        continue;
      const char* value = ippGetString(attr, 0, nullptr);
      if (value && *value) names.emplace_back(value);
    }
    return names;
  }

  std::unique_ptr<SpoolPrinter> open(const std::string& name) override {
    HttpPtr http = connect();
    if (!http) return nullptr;
    std::optional<PrinterAddress> address = printer_address(name);
    if (!address || !exists(http.get(), *address)) return nullptr;
    return std::make_unique<CupsPrinter>(std::move(http), name, std::move(*address));
  }

 private:
  HttpPtr connect() const {
    cupsSetPasswordCB2(no_password, nullptr);
    return HttpPtr(httpConnect2(server_.c_str(), port_, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectTimeoutMs, nullptr));
  }

  // The scheduler resolves printers and classes alike under "/printers/". Requests go to the
  // printer's own resource, so location rules the administrator set for it apply.
  static std::optional<PrinterAddress> printer_address(const std::string& name) {
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK)
      return std::nullopt;
    char scheme[32], user[256], host[256], resource[HTTP_MAX_URI];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof scheme, user, sizeof user, host,
                        sizeof host, &port, resource, sizeof resource) != HTTP_URI_STATUS_OK)
      return std::nullopt;
    return PrinterAddress{uri, resource};
  }

  static bool exists(http_t* http, const PrinterAddress& address) {
    IppPtr request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 address.uri.c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    IppPtr response(cupsDoRequest(http, request.release(), address.resource.c_str()));
    return response && succeeded(cupsLastError());
  }

  std::string server_;
  int port_;
};

}  // namespace

std::shared_ptr<Spooler> cups_spooler(std::string server, int port) {
  return std::make_shared<CupsSpooler>(std::move(server), port);
}

std::shared_ptr<Spooler> system_spooler() {
  // Read per call: the user's configuration (CUPS_SERVER, client.conf) names the scheduler.
  class SystemCups final : public Spooler {
   public:
    std::optional<std::vector<std::string>> printers() override { return current()->printers(); }
    std::unique_ptr<SpoolPrinter> open(const std::string& name) override {
      return current()->open(name);
    }

   private:
    static std::shared_ptr<Spooler> current() { return cups_spooler(cupsServer(), ippPort()); }
  };
  static const std::shared_ptr<Spooler> spooler = std::make_shared<SystemCups>();
  return spooler;
}

}  // namespace qm
