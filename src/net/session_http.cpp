#include "net/session_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/json_text.h"
#include "net/url.h"

namespace qm {

namespace {

constexpr const char* kInvalidMethod = "Invalid request method";
constexpr const char* kNetworkInit = "Network initialization failed";
constexpr const char* kInvalidBody = "Invalid request body";
constexpr const char* kConnectionFailed =
    "TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile "
    "before creating another.";
constexpr const char* kInvalidResponse =
    "Invalid server response. Reconcile a submitted operation before retrying.";

constexpr long kDefaultConnectMs = 10'000;
constexpr long kDefaultTotalMs = 25'000;
std::atomic<long> g_connect_ms{kDefaultConnectMs};
std::atomic<long> g_total_ms{kDefaultTotalMs};

// Idle handles kept for reuse; each keeps its own open connections, so a request that follows
// another reuses the connection the earlier one left open.
constexpr size_t kMaxIdleHandles = 16;

// RFC 9110 token characters.
bool is_method_token(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (std::isalnum(c)) continue;
    if (c == 0 || !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  }
  return true;
}

// Visible ASCII, space and tab: anything else in a header value could split or corrupt the
// request head.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return false;
  return true;
}

// Control bytes in a URL would let a path rewrite the request line.
bool has_control_bytes(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool curl_global_ready() {
  static std::mutex mutex;
  static bool ready = false;
  std::lock_guard lock(mutex);
  if (!ready) ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The name check falls back to the subject's common name when a certificate carries no subject
// alternative name; browsers stopped accepting such certificates long ago, and so does this
// client: the server's own certificate must carry the extension. The name itself is checked by
// the handshake against the extension's names alone (see `prepare_tls`).
int require_subject_alt_name(int preverified, X509_STORE_CTX* store_ctx) {
  if (!preverified) return 0;
  if (X509_STORE_CTX_get_error_depth(store_ctx) != 0) return 1;
  X509* leaf = X509_STORE_CTX_get_current_cert(store_ctx);
  if (leaf && X509_get_ext_by_NID(leaf, NID_subject_alt_name, -1) >= 0) return 1;
  X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

SessionHttpOutcome::Cause cause_of(CURLcode code) {
  using Cause = SessionHttpOutcome::Cause;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Cause::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Cause::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Cause::Tls;
    default:
      return Cause::Other;
  }
}

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// Reads every certificate of a PEM file; empty when the file cannot be read or holds none.
std::vector<std::unique_ptr<X509, X509Free>> read_pem_roots(const char* path) {
  std::vector<std::unique_ptr<X509, X509Free>> roots;
  FILE* file = std::fopen(path, "rb");
  if (!file) return roots;
  while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) roots.emplace_back(cert);
  std::fclose(file);
  ERR_clear_error();
  return roots;
}

void wipe_and_free(curl_slist* list) {
  for (curl_slist* item = list; item; item = item->next)
    if (item->data) secure_wipe(item->data, std::strlen(item->data));
  curl_slist_free_all(list);
}

struct BodySink {
  Secret body;
  size_t limit = kAnswerLimit;
  bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* userp) {
  auto* sink = static_cast<BodySink*>(userp);
  size_t bytes = size * count;
  // Refused the moment it passes the limit: memory stays bounded by the limit, and the rest of a
  // huge or endless answer is never read.
  if (bytes > sink->limit - sink->body.size()) {
    sink->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->body.append(reinterpret_cast<const uint8_t*>(data), bytes);
  return bytes;
}

class SharedHttpClient;

// What one request's TLS set-up needs: the shared client and the host the URL names.
struct TlsTarget {
  SharedHttpClient* client;
  std::string host;
};

// The host of a URL as the client connects to it: a name, a dotted IPv4 address or an IPv6
// address in brackets. Empty when the URL names none.
std::string url_host(std::string_view url) {
  Result<ParsedUrl> parsed = parse_url(url);
  return parsed ? parsed->host : std::string();
}

// Makes the handshake itself check the server's name, and only against the subject alternative
// names of the matching kind: DNS names for a host name, IP addresses for an address. The
// subject's common name is never read, whether or not the extension is there; a certificate whose
// extension holds only an e-mail address, a URI or a directory name names no server.
bool expect_name(SSL_CTX* ctx, std::string host) {
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  if (!param || host.empty()) return false;
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (host.front() == '[' && host.back() == ']')
    return X509_VERIFY_PARAM_set1_ip_asc(param, host.substr(1, host.size() - 2).c_str()) == 1;
  in_addr ipv4{};
  if (inet_pton(AF_INET, host.c_str(), &ipv4) == 1)
    return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  // A name's trailing dot (the root) is never part of a certificate's names.
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

class SharedHttpClient {
 public:
  ~SharedHttpClient() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
    if (share_) curl_share_cleanup(share_);
  }

  // Null when the client cannot be built; nothing of a failed attempt is kept.
  static std::shared_ptr<SharedHttpClient> build() {
    if (!curl_global_ready()) return nullptr;
    auto client = std::shared_ptr<SharedHttpClient>(new SharedHttpClient());
    client->share_ = curl_share_init();
    if (!client->share_) return nullptr;
    bool ok =
        curl_share_setopt(client->share_, CURLSHOPT_LOCKFUNC, &SharedHttpClient::lock) ==
            CURLSHE_OK &&
        curl_share_setopt(client->share_, CURLSHOPT_UNLOCKFUNC, &SharedHttpClient::unlock) ==
            CURLSHE_OK &&
        curl_share_setopt(client->share_, CURLSHOPT_USERDATA, client.get()) == CURLSHE_OK &&
        curl_share_setopt(client->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
        curl_share_setopt(client->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
            CURLSHE_OK;
    if (!ok) return nullptr;
    // Extra trusted roots (a test CA, a private business CA) on top of the system's own.
    if (const char* extra = std::getenv("QUILLMARCH_EXTRA_CA"); extra && *extra) {
      client->extra_roots_ = read_pem_roots(extra);
      if (client->extra_roots_.empty()) return nullptr;
    }
    return client;
  }

  CURL* take() {
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    CURL* handle = curl_easy_init();
    if (handle) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    return handle;
  }

  void give_back(CURL* handle) {
    // Drops every option (and with them the pointers into the finished request's buffers) but
    // keeps the handle's live connections and the share.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    {
      std::lock_guard lock(pool_mutex_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  // Runs on every new TLS connection, before the handshake.
  static CURLcode prepare_tls(CURL*, void* ssl_ctx, void* userp) {
    auto* tls = static_cast<TlsTarget*>(userp);
    SharedHttpClient* client = tls->client;
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    // The floor holds whatever the system's own policy allows.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return CURLE_SSL_CIPHER;
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &require_subject_alt_name);
    if (!expect_name(ctx, tls->host)) return CURLE_SSL_CERTPROBLEM;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!store) return CURLE_SSL_CERTPROBLEM;
    for (const auto& cert : client->extra_roots_) X509_STORE_add_cert(store, cert.get());
    ERR_clear_error();  // a root already present is reported as an error; it is not one
    return CURLE_OK;
  }

 private:
  SharedHttpClient() = default;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
    static_cast<SharedHttpClient*>(userp)->locks_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* userp) {
    static_cast<SharedHttpClient*>(userp)->locks_[static_cast<size_t>(data) % kLocks].unlock();
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> locks_;
  std::vector<std::unique_ptr<X509, X509Free>> extra_roots_;
  std::mutex pool_mutex_;
  std::vector<CURL*> idle_;
};

std::mutex g_client_mutex;
std::shared_ptr<SharedHttpClient> g_client;

// The process's client, built on first use. Two first requests may both build one; the first
// stored wins and the other is dropped.
std::shared_ptr<SharedHttpClient> shared_http_client() {
  {
    std::lock_guard lock(g_client_mutex);
    if (g_client) return g_client;
  }
  std::shared_ptr<SharedHttpClient> built = SharedHttpClient::build();
  if (!built) return nullptr;
  std::lock_guard lock(g_client_mutex);
  if (!g_client) g_client = std::move(built);
  return g_client;
}

// Returns the handle to the pool however the send ends.
class HandleLoan {
 public:
  HandleLoan(SharedHttpClient& client, CURL* handle) : client_(client), handle_(handle) {}
  ~HandleLoan() {
    if (handle_) client_.give_back(handle_);
  }
  HandleLoan(const HandleLoan&) = delete;
  HandleLoan& operator=(const HandleLoan&) = delete;
  CURL* get() const { return handle_; }

 private:
  SharedHttpClient& client_;
  CURL* handle_;
};

class HeaderList {
 public:
  ~HeaderList() { wipe_and_free(list_); }
  bool add(const Secret& line) {
    // curl copies the line; the copy is wiped with the list.
    std::string_view text = line.view();
    Secret terminated(text);
    terminated.append(std::string_view("\0", 1));
    curl_slist* next = curl_slist_append(list_, reinterpret_cast<const char*>(terminated.data()));
    if (!next) return false;
    list_ = next;
    return true;
  }
  bool add(std::string_view line) { return add(Secret(line)); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};


}  // namespace

SessionHttpOutcome session_http_send(const SessionRequest& request) {
  if (!is_method_token(request.method)) return SessionHttpOutcome::failed(kInvalidMethod);
  std::shared_ptr<SharedHttpClient> client = shared_http_client();
  if (!client) return SessionHttpOutcome::failed(kNetworkInit);

  using Cause = SessionHttpOutcome::Cause;
  std::string url = request.base + "/api/v1" + request.path;
  if (has_control_bytes(url)) return SessionHttpOutcome::no_answer(Cause::NotSent);

  HeaderList headers;
  if (request.bearer_token) {
    if (!is_header_value(request.bearer_token->view()))
      return SessionHttpOutcome::no_answer(Cause::NotSent);
    Secret line("Authorization: Bearer ");
    line.append(request.bearer_token->view());
    if (!headers.add(line)) return SessionHttpOutcome::no_answer();
  }
  if (request.idempotency_key) {
    if (!is_header_value(*request.idempotency_key))
      return SessionHttpOutcome::no_answer(Cause::NotSent);
    if (!headers.add("X-Idempotency-Key: " + *request.idempotency_key))
      return SessionHttpOutcome::no_answer();
  }
  const Secret* body = request.body ? &*request.body : request.shared_body;
  if (body && !headers.add("Content-Type: application/json"))
    return SessionHttpOutcome::no_answer();
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!headers.add("Expect:")) return SessionHttpOutcome::no_answer();

  HandleLoan handle(*client, client->take());
  CURL* h = handle.get();
  if (!h) return SessionHttpOutcome::no_answer();

  BodySink sink;
  sink.limit = request.answer_limit;
  bool set = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             // The path was checked as it stands; collapsing "/./" or "/../" here would send
             // another one.
             curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http") == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connect_ms.load()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_total_ms.load()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
             // An answer that announces its length is refused before any of it is read.
             curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(request.answer_limit)) == CURLE_OK;
  TlsTarget tls{client.get(), url_host(url)};
  if (set) {
    set = curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &SharedHttpClient::prepare_tls) ==
              CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &tls) == CURLE_OK;
  }
  if (set && body) {
    // The body is sent from the caller's buffer, never copied by curl.
    static const char kEmpty[] = "";
    const char* data = body->empty() ? kEmpty : reinterpret_cast<const char*>(body->data());
    set = curl_easy_setopt(h, CURLOPT_POSTFIELDS, data) == CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(body->size())) == CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  } else if (set && request.method == "HEAD") {
    set = curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (set) {
    set = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
          (request.method == "GET" ||
           curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK);
  }
  // curl sends a request again, once, when a reused connection drops before any answer. That is
  // harmless for reads and for writes the server recognises by their idempotency key; any other
  // write goes out on a connection of its own, so it reaches the server at most once.
  bool repeatable = request.method == "GET" || request.method == "HEAD" || request.idempotency_key;
  if (set && !repeatable) set = curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
  if (!set) return SessionHttpOutcome::no_answer(Cause::NotSent);

  if (CURLcode code = curl_easy_perform(h); code != CURLE_OK) {
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return SessionHttpOutcome::no_answer(Cause::TooLarge);
    Cause cause = cause_of(code);
    // A time-out before the transfer began is the connection's: nothing reached the server.
    curl_off_t pretransfer = 0;
    if (cause == Cause::TimedOut &&
        (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK ||
         pretransfer == 0))
      cause = Cause::ConnectTimedOut;
    return SessionHttpOutcome::no_answer(cause);
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0 ||
      status > 65535)
    return SessionHttpOutcome::no_answer();
  return SessionHttpOutcome::answer(static_cast<uint16_t>(status), std::move(sink.body));
}

Secret json_form_body(const FormFields& fields) {
  std::vector<const std::pair<std::string_view, std::string_view>*> sorted;
  sorted.reserve(fields.size());
  size_t estimate = 2;
  for (const auto& field : fields) {
    sorted.push_back(&field);
    estimate += field.first.size() + field.second.size() + 8;
  }
  // Byte order of the names (string_view compares as unsigned char).
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  Secret out;
  out.resize(estimate);  // one allocation for the whole encoding in the common case
  out.clear();
  out.append("{");
  for (size_t i = 0; i < sorted.size(); ++i) {
    // A name given twice keeps its last value, as a JSON object would.
    if (i + 1 < sorted.size() && sorted[i + 1]->first == sorted[i]->first) continue;
    if (out.size() > 1) out.append(",");
    append_json_string(out, sorted[i]->first);
    out.append(":");
    append_json_string(out, sorted[i]->second);
  }
  out.append("}");
  return out;
}

namespace {

// Writes `value` as compact JSON with every object's members in ascending byte order of their
// names, as the server has always received request bodies. Texts and numbers are written by the
// JSON library itself, one at a time, so no copy of the whole value is ever made.
void append_sorted_json(Secret& out, const Json& value) {
  if (value.is_object()) {
    std::vector<const std::pair<const std::string, Json>*> members;
    members.reserve(value.size());
    for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      return std::string_view(a->first) < std::string_view(b->first);
    });
    out.append("{");
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out.append(",");
      std::string name = Json(members[i]->first).dump();
      out.append(name);
      secure_wipe(name.data(), name.size());
      out.append(":");
      append_sorted_json(out, members[i]->second);
    }
    out.append("}");
  } else if (value.is_array()) {
    out.append("[");
    bool first = true;
    for (const Json& item : value) {
      if (!first) out.append(",");
      first = false;
      append_sorted_json(out, item);
    }
    out.append("]");
  } else {
    std::string scalar = value.dump();
    out.append(scalar);
    secure_wipe(scalar.data(), scalar.size());
  }
}

}  // namespace

Result<Secret> encode_json_body(const Json& body) {
  Secret out;
  try {
    append_sorted_json(out, body);
  } catch (...) {
    return Result<Secret>::failure(kInvalidBody);
  }
  return Result<Secret>::of(std::move(out));
}

SessionResponse classify_session_response(std::string_view method, std::string_view base,
                                          std::string_view path, std::string_view bearer_token,
                                          const std::optional<std::string>& idempotency_key,
                                          const std::optional<Json>& body, size_t answer_limit) {
  std::optional<Secret> encoded;
  if (body && !body->is_null()) {
    Result<Secret> written = encode_json_body(*body);
    if (!written) return failed(written.error());
    encoded = std::move(written.value());
  }
  return classify_encoded_session_response(method, base, path, bearer_token, idempotency_key,
                                           encoded ? &*encoded : nullptr, answer_limit);
}

SessionResponse classify_encoded_session_response(std::string_view method, std::string_view base,
                                                  std::string_view path,
                                                  std::string_view bearer_token,
                                                  const std::optional<std::string>& idempotency_key,
                                                  const Secret* body, size_t answer_limit) {
  SessionRequest request;
  request.answer_limit = answer_limit;
  request.method = std::string(method);
  request.base = std::string(base);
  request.path = std::string(path);
  request.bearer_token = Secret(bearer_token);
  request.idempotency_key = idempotency_key;
  request.shared_body = body;

  SessionHttpOutcome outcome = session_http_send(request);
  if (outcome.is_failure()) return failed(outcome.failure);
  if (outcome.is_no_answer() && outcome.cause == SessionHttpOutcome::Cause::TooLarge)
    return failed(kAnswerTooLarge);
  if (outcome.is_no_answer()) return failed(kConnectionFailed);

  const uint16_t status = outcome.status;
  if (outcome.body.empty()) return SessionResponse::of(ApiAnswer{status, nullptr});
  std::string_view bytes = outcome.body.view();
  Json parsed = parse_json_text(bytes);
  if (!parsed.is_discarded()) return SessionResponse::of(ApiAnswer{status, std::move(parsed)});
  if (status == 408 || status == 429 || status >= 500)
    return failed("TRANSIENT: The server is temporarily unavailable (" + std::to_string(status) +
                  "). Reconcile a submitted operation before retrying.");
  return failed(kInvalidResponse);
}

void set_session_http_timeouts_for_testing(std::chrono::milliseconds connect,
                                           std::chrono::milliseconds total) {
  g_connect_ms = static_cast<long>(connect.count());
  g_total_ms = static_cast<long>(total.count());
}

void reset_session_http_for_testing() {
  g_connect_ms = kDefaultConnectMs;
  g_total_ms = kDefaultTotalMs;
  std::lock_guard lock(g_client_mutex);
  g_client.reset();
}

}  // namespace qm
