#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "lib/secret.h"

namespace qm {

// The longest answer read: the largest record the local store keeps. An answer that passes it is
// refused as soon as it does, without reading the rest.
inline constexpr size_t kAnswerLimit = size_t{32} << 20;
// Identity and token answers: a real one is a few kilobytes, and the identity is saved in the
// session vault, which every unlock reads whole.
inline constexpr size_t kIdentityAnswerLimit = size_t{1} << 20;

// The error text of an API answer longer than its limit. Like any unreadable answer, it leaves a
// write's outcome unknown.
inline constexpr const char* kAnswerTooLarge =
    "The server's answer is too large to read. Reconcile a submitted operation before retrying.";

// One request to the business's server. The URL is `base` + "/api/v1" + `path`, concatenated as
// is.
struct SessionRequest {
  std::string method;                          // HTTP method token: "GET", "POST", ...
  std::string base;                            // the checked server origin
  std::string path;                            // begins with "/"
  std::optional<Secret> bearer_token;          // sent as "Authorization: Bearer <token>"
  std::optional<std::string> idempotency_key;  // sent as "X-Idempotency-Key"
  std::optional<Secret> body;                  // encoded JSON, sent as application/json
  const Secret* shared_body = nullptr;         // the same, kept by the caller, when `body` is none
  size_t answer_limit = kAnswerLimit;          // longest answer body read
};

// Exactly one of: a failure text (nothing was sent), no answer (the request did not complete), or
// an answer with its status and complete body. The body is wiped when the outcome is released.
struct SessionHttpOutcome {
  enum class Kind { Failure, NoAnswer, Answer };
  // Why there was no answer. The caller treats every cause alike; tests and logs tell them apart.
  enum class Cause {
    None,        // an answer or a failure
    NotSent,     // the request could not be formed (bad bytes in the URL or a header)
    Connect,     // the server could not be reached
    Tls,         // the secure connection was refused (certificate, name or protocol)
    ConnectTimedOut,  // a limit ran out before the connection (and its TLS handshake) was made
    TimedOut,    // the whole-request limit ran out after the connection was made
    Other,       // the connection broke or the answer could not be read
    TooLarge,    // the answer passed the request's limit; the request did reach the server
  };

  Kind kind = Kind::NoAnswer;
  Cause cause = Cause::Other;  // NoAnswer only
  std::string failure;  // Failure only
  uint16_t status = 0;  // Answer only
  Secret body;          // Answer only; possibly empty

  static SessionHttpOutcome failed(std::string message) {
    SessionHttpOutcome o;
    o.kind = Kind::Failure;
    o.cause = Cause::None;
    o.failure = std::move(message);
    return o;
  }
  static SessionHttpOutcome no_answer(Cause cause = Cause::Other) {
    SessionHttpOutcome o;
    o.cause = cause;
    return o;
  }
  static SessionHttpOutcome answer(uint16_t status, Secret body) {
    SessionHttpOutcome o;
    o.kind = Kind::Answer;
    o.cause = Cause::None;
    o.status = status;
    o.body = std::move(body);
    return o;
  }

  bool is_failure() const { return kind == Kind::Failure; }
  bool is_no_answer() const { return kind == Kind::NoAnswer; }
  bool is_answer() const { return kind == Kind::Answer; }
};

// Sends one request through the process's shared client and blocks until it is answered or has
// failed. Never retries and never judges the status. Call it without holding a session lock.
// The connection is TLS 1.2 or later (or plain http for a development origin); the server's
// certificate must chain to a trusted root and name the host in its subject alternative names.
// The path goes out exactly as given: no dot segment is removed on the way.
SessionHttpOutcome session_http_send(const SessionRequest& request);

// A JSON object of text members, encoded compactly with the members in ascending byte order of
// their names. Only the encoded bytes are kept; nothing else is copied.
using FormFields = std::vector<std::pair<std::string_view, std::string_view>>;
Secret json_form_body(const FormFields& fields);

// An API answer as the proxy reads it: its status and parsed body (null when empty).
struct ApiAnswer {
  uint16_t status = 0;
  Json body;
};
// The answer, or the error text that ends the call.
using SessionResponse = Result<ApiAnswer>;

// Sends the request (a JSON body is encoded with every object's members sorted by name; null
// means no body) and reads the answer, refusing one longer than `answer_limit`.
SessionResponse classify_session_response(std::string_view method, std::string_view base,
                                          std::string_view path, std::string_view bearer_token,
                                          const std::optional<std::string>& idempotency_key,
                                          const std::optional<Json>& body,
                                          size_t answer_limit = kAnswerLimit);

// A request body as the server receives it: compact JSON with every object's members in
// ascending byte order of their names. Written straight from the value, with no sorted copy of it.
// Fails with "Invalid request body" when a text in it is not UTF-8.
Result<Secret> encode_json_body(const Json& body);

// As `classify_session_response`, with the body already encoded (null: no body), so a request
// sent again after a renewal sends the same bytes without encoding or copying them again.
SessionResponse classify_encoded_session_response(std::string_view method, std::string_view base,
                                                  std::string_view path,
                                                  std::string_view bearer_token,
                                                  const std::optional<std::string>& idempotency_key,
                                                  const Secret* body,
                                                  size_t answer_limit = kAnswerLimit);

// Test builds shorten the client's connect and whole-request timeouts so time-out cases run in a
// fraction of a second, and can drop the shared client so it is built again with the current
// environment. Production code never calls these.
void set_session_http_timeouts_for_testing(std::chrono::milliseconds connect,
                                           std::chrono::milliseconds total);
void reset_session_http_for_testing();

}  // namespace qm
