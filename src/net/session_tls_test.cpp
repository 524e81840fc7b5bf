// The client against TLS servers run by the `openssl s_server` tool, each with a certificate made
// here: only a current certificate, issued by a trusted root and naming the host in its subject
// alternative names, over TLS 1.2 or later, gets a request through.
//
// The process (client and servers) runs under an OpenSSL configuration that allows every
// protocol and cipher, as some systems do: the refusals seen here are the client's own, not the
// system policy's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/session_http.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_work_dir() {
  // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/qm-tls-XXXXXX";
  const char* made = mkdtemp(tmpl);
  return made ? fs::path(made) : fs::temp_directory_path();
}

const fs::path& work_dir() {
  // Created on the first call, which comes from the initializer of kPermissivePolicy below, before
  // main runs. Later calls return the same path, so the configuration, keys and certificates share
  // one directory.
  static const fs::path dir = make_work_dir();
  return dir;
}

// Set before OpenSSL reads its configuration (on the first request).
const bool kPermissivePolicy = [] {
  fs::path conf = work_dir() / "openssl.cnf";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before OPENSSL_CONF names it. The sections form a chain: openssl_conf leads to [init],
  // ssl_conf to [ssl], and system_default to [sys], which holds the settings. The forked servers
  // inherit the variable.
  std::ofstream(conf) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = "
                         "sys\n[sys]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n";
  ::setenv("OPENSSL_CONF", conf.c_str(), 1);
  return true;
}();

// Deleters for the smart pointers below: these OpenSSL objects must be released by their own free
// functions, not by delete.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds one extension from OpenSSL's text syntax and appends it to `cert`. The assertion returns
// from this function alone, so on a bad `value` the test is marked failed while make_cert carries
// on without the extension.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the text parser the issuer and subject certificates, for values that are
  // derived from them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  // X509_add_ext stores a copy, so the local extension still has to be freed here; -1 appends it
  // after the existing ones.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// What varies between test certificates. Validity is in days relative to now, negative for the
// past: -30 to -1 has expired, 1 to 30 has not begun. The cases fill this by position, so the
// order of the fields matters.
struct CertSpec {
  std::string common_name;
  const char* alt_names = nullptr;  // none: no subject alternative name at all
  long valid_from_days = -1;
  long valid_to_days = 30;
  bool ca = false;
};

// Signed by `issuer` (or by itself when there is none).
Cert make_cert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  // Static, so that certificates from the same issuer get different serial numbers.
  static long serial = 1;
  Cert cert(X509_new());
  // The encoded version counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // The adjustment is in seconds from now, so -1 day becomes -86400. Starting a day back also
  // keeps small clock differences from making a certificate look not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.valid_from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.valid_to_days * 86400);
  X509_set_pubkey(cert.get(), key);
  // This pointer is to the name inside the certificate, so adding the entry changes the
  // certificate directly and there is nothing to free.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1,
                             -1, 0);
  // A self-signed certificate takes its own subject as issuer, so the subject must be filled in
  // before the issuer name is copied from it.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (spec.ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
  }
  if (spec.alt_names && std::string_view(spec.alt_names).starts_with("dirName:")) {
    // A directory name holding the host as its common name; the text form needs a config section.
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    GENERAL_NAME* dir = GENERAL_NAME_new();
    X509_NAME* dn = X509_NAME_new();
    // Skips the eight characters of "dirName:", so "dirName:localhost" gives the common name
    // "localhost".
    X509_NAME_add_entry_by_txt(dn, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.alt_names + 8), -1, -1,
                               0);
    // Ownership moves upward: `dir` takes `dn`, then `names` takes `dir`. The extension is encoded
    // from the list without taking it, so freeing `names` afterwards releases all three.
    GENERAL_NAME_set0_value(dir, GEN_DIRNAME, dn);
    sk_GENERAL_NAME_push(names, dir);
    X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(names);
  } else if (spec.alt_names) {
    add_extension(cert.get(), signer, NID_subject_alt_name, spec.alt_names);
  }
  // Signing comes last because the signature covers all the fields and extensions above; a later
  // change would invalidate it. Without an issuer key the certificate's own key signs.
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

void write_pem(const fs::path& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  PEM_write_X509(file, cert);
  std::fclose(file);
}

// The null cipher and passphrase arguments write the key unencrypted, so the server can load it
// without a prompt.
void write_pem(const fs::path& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

// Binding with port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket is closed before returning, so the port is not reserved: another process may take it
// first, which is why OpensslServer makes several attempts.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Probes with a bare TCP connection that is closed at once, with no TLS handshake. Success shows a
// listener, not that it speaks a given protocol; handshakes_with checks that.
bool accepts_tcp(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// One `openssl s_server` answering every GET with its status page.
class OpensslServer {
 public:
  // Tries up to five ports, starting a child for each and polling until the port accepts. `pid_`
  // stays -1 until a connection succeeds, so callers must check running() before using port(). A
  // null `protocol` adds no version switch.
  OpensslServer(const fs::path& cert, const fs::path& key, const char* protocol) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = free_port();
      std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-www", "-accept",
                                       "127.0.0.1:" + std::to_string(port_), "-cert",
                                       cert.string(), "-key", key.string(), "-cipher",
                                       "DEFAULT@SECLEVEL=0"};
      if (protocol) args.emplace_back(protocol);
      pid_t pid = ::fork();
      if (pid == 0) {
        std::vector<char*> argv;
        // The pointers refer to the strings in `args`, which must stay alive and unchanged until
        // execvp; the list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
        ::execvp("openssl", argv.data());
        // Reached only if execvp fails. _exit leaves without running the exit handlers or flushing
        // the stdio buffers copied from the test process.
        _exit(127);
      }
      // Generous: the machine may be busy.
      for (int i = 0; i < 600; ++i) {
        // With 600 polls 50 ms apart, one attempt waits at least 30 s before giving up, unless the
        // child exits sooner.
        if (accepts_tcp(port_)) {
          pid_ = pid;
          break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;  // gone (port taken): try another
        std::this_thread::sleep_for(50ms);
      }
      if (pid_ <= 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  ~OpensslServer() {
    // The guard matters: kill with a pid of -1 would signal every process this one is allowed to
    // signal. Waiting afterwards reaps the child, so it is gone before the next case starts its
    // own server.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Whether a client pinned to `version`, checking nothing, completes a handshake with the server:
// the old-protocol servers must really speak their protocol for their refusal to mean anything.
bool handshakes_with(uint16_t port, int version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // OpenSSL's higher security levels can rule out the old protocols and their signatures; level 0
  // lets this probe offer them.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // SSL_connect returns 1 only for a completed handshake; zero and negative results are
    // failures.
    ok = SSL_connect(ssl) == 1 && SSL_version(ssl) == version;
    // SSL_set_fd does not hand over the descriptor, so freeing the SSL object leaves the socket
    // open and it is closed separately.
    SSL_free(ssl);
  }
  ::close(fd);
  SSL_CTX_free(ctx);
  return ok;
}

// Keys and the root certificate are made once for the suite, as RSA generation is slow. The HTTP
// client is reset around each test so that none inherits a client built under other settings.
class SessionTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(kPermissivePolicy);
    ca_key_.reset(EVP_RSA_gen(2048));
    // One key serves all the leaf certificates, so leaf.key is written once and the cases replace
    // just leaf.pem.
    leaf_key_.reset(EVP_RSA_gen(2048));
    ca_ = make_cert({"Quillmarch test root", nullptr, -1, 30, true}, ca_key_.get(), nullptr,
                    nullptr);
    write_pem(work_dir() / "ca.pem", ca_.get());
    write_pem(work_dir() / "leaf.key", leaf_key_.get());
  }
  static void TearDownTestSuite() {
    // The error_code overload reports a failed removal without throwing, so cleanup cannot fail
    // the suite.
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
  }
  void SetUp() override {
    ::setenv("QUILLMARCH_EXTRA_CA", (work_dir() / "ca.pem").c_str(), 1);
    // Both spellings are set because programs differ in which they read. A proxy configured on the
    // machine would otherwise be able to stand between the client and these loopback servers.
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::setenv(name, "127.0.0.1,localhost", 1);
    // Must follow the environment changes: the next request then builds a client that sees the
    // test root.
    reset_session_http_for_testing();
  }
  void TearDown() override { reset_session_http_for_testing(); }

  static Key ca_key_, leaf_key_;
  static Cert ca_;
};

Key SessionTlsTest::ca_key_;
Key SessionTlsTest::leaf_key_;
Cert SessionTlsTest::ca_;

// Each case issues a certificate, starts a server with it and sends one GET. Accepted cases must
// yield the server's 200 page; the others must end with the TLS cause.
TEST_F(SessionTlsTest, OnlyACurrentTrustedCertificateNamingTheHostOverTls12OrLaterAnswers) {
  using Cause = SessionHttpOutcome::Cause;
  constexpr const char* kName = "DNS:localhost";
  struct Case {
    const char* label;
    CertSpec cert;
    bool self_signed;
    const char* protocol;  // s_server switch; none: whatever both sides support
    int pinned_version;    // the protocol the server must be shown to speak, or 0
    const char* host = "localhost";  // as the request's address names the server
  } cases[] = {
      {"valid", {"localhost", kName, -1, 30}, false, nullptr, 0},
      {"valid over TLS 1.2 only", {"localhost", kName, -1, 30}, false, "-tls1_2", TLS1_2_VERSION},
      {"expired", {"localhost", kName, -30, -1}, false, nullptr, 0},
      {"not yet valid", {"localhost", kName, 1, 30}, false, nullptr, 0},
      {"wrong name", {"localhost", "DNS:shop.example.com", -1, 30}, false, nullptr, 0},
      {"self-signed", {"localhost", kName, -1, 30}, true, nullptr, 0},
      {"name in the common name only", {"localhost", nullptr, -1, 30}, false, nullptr, 0},
      {"TLS 1.0 only", {"localhost", kName, -1, 30}, false, "-tls1", TLS1_VERSION},
      {"TLS 1.1 only", {"localhost", kName, -1, 30}, false, "-tls1_1", TLS1_1_VERSION},
      // The name comes from the alternative names of its own kind; the common name is never read.
      {"name in the common name, e-mail alternative only",
       {"localhost", "email:admin@localhost", -1, 30}, false, nullptr, 0},
      {"name in the common name, URI alternative only",
       {"localhost", "URI:https://localhost/", -1, 30}, false, nullptr, 0},
      {"name in the common name, directory alternative only",
       {"localhost", "dirName:localhost", -1, 30}, false, nullptr, 0},
      {"valid with an e-mail alternative beside the DNS name",
       {"other.example", "email:admin@localhost,DNS:localhost", -1, 30}, false, nullptr, 0},
      {"valid by a wildcard DNS name", {"x", "DNS:*.shop.localhost", -1, 30}, false, nullptr, 0,
       "pos.shop.localhost"},
      {"valid by an IP name", {"x", "IP:127.0.0.1", -1, 30}, false, nullptr, 0, "127.0.0.1"},
      {"address in a DNS name only", {"127.0.0.1", "DNS:127.0.0.1", -1, 30}, false, nullptr, 0,
       "127.0.0.1"},
      {"address in the common name, e-mail alternative only",
       {"127.0.0.1", "email:admin@localhost", -1, 30}, false, nullptr, 0, "127.0.0.1"},
      {"host name as an IP name only", {"localhost", "IP:127.0.0.1", -1, 30}, false, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The self-signed case uses the leaf key as its own issuer, so its name and dates are good but
    // it does not lead to the trusted root.
    Cert cert = c.self_signed
                    ? make_cert(c.cert, leaf_key_.get(), nullptr, nullptr)
                    : make_cert(c.cert, leaf_key_.get(), ca_.get(), ca_key_.get());
    fs::path cert_file = work_dir() / "leaf.pem";
    write_pem(cert_file, cert.get());
    OpensslServer server(cert_file, work_dir() / "leaf.key", c.protocol);
    ASSERT_TRUE(server.running()) << "openssl s_server did not start";
    // Without this check, a server unable to speak the old protocol would also produce a TLS
    // failure and the case would pass for the wrong reason. It records a failure and continues, so
    // the remaining cases still run.
    if (c.pinned_version && !handshakes_with(server.port(), c.pinned_version)) {
      ADD_FAILURE() << "the server does not speak its protocol here; nothing is shown";
      continue;
    }

    SessionRequest request;
    request.method = "GET";
    request.base = std::string("https://") + c.host + ":" + std::to_string(server.port());
    request.path = "/me";
    reset_session_http_for_testing();  // no TLS session carried over from the previous server
    SessionHttpOutcome outcome = session_http_send(request);
    // The label decides the expected result, so its wording is part of the test: "valid over TLS
    // 1.2 only" must answer, while "not yet valid" does not start with "valid" and must be
    // refused.
    const bool should_answer = std::string_view(c.label).starts_with("valid");
    if (should_answer) {
      ASSERT_TRUE(outcome.is_answer()) << "cause " << static_cast<int>(outcome.cause);
      EXPECT_EQ(outcome.status, 200);
    } else {
      EXPECT_TRUE(outcome.is_no_answer());
      // A refused or dropped connection is also no answer; the cause shows that the request ended
      // in TLS.
      EXPECT_EQ(outcome.cause, Cause::Tls);
    }
  }
}

}  // namespace
}  // namespace qm
