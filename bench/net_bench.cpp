// Request layer figures: 1,000 GETs to the test server through session_http_send against the
// same requests on one reused curl handle.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/session_http.h"
#include "net/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Write callback for the raw handle. It stores spaces in place of the received bytes, so only the
// body's length is kept. curl aborts the transfer when the returned count differs from size * n.
size_t sink(char*, size_t size, size_t n, void* userp) {
  static_cast<std::string*>(userp)->append(size * n, ' ');
  return size * n;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = 5;
  // Integer division drops the remainder: 1,000 gives 200 a round, and 1,003 gives 200 as well.
  const int per_round = total / rounds;
  qm::testing::TestServer server;
  ::setenv("QUILLMARCH_EXTRA_CA", server.ca_file().c_str(), 1);

  // A signed-in token so /me answers 200 with the principal.
  qm::SessionRequest pair;
  pair.method = "POST";
  pair.base = server.base_url();
  pair.path = "/auth/token";
  pair.body = qm::json_form_body(
      {{"code", server.connection_code()}, {"grant_type", "pos_connection_code"}});
  qm::SessionHttpOutcome paired = qm::session_http_send(pair);
  // The token below is read out of this body, so nothing can be measured without a 200 here.
  if (!paired.is_answer() || paired.status != 200) return 1;
  std::string token = qm::Json::parse(paired.body.view())["access_token"].get<std::string>();

  qm::SessionRequest me;
  me.method = "GET";
  me.base = server.base_url();
  me.path = "/me";
  me.bearer_token = qm::Secret(token);

  CURL* raw = curl_easy_init();
  // The raw handle needs the complete URL, version prefix included, where the request above gives
  // only the base and "/me".
  std::string url = server.base_url() + "/api/v1/me";
  std::string auth = "Authorization: Bearer " + token;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  std::string body;
  curl_easy_setopt(raw, CURLOPT_URL, url.c_str());
  curl_easy_setopt(raw, CURLOPT_CAINFO, server.ca_file().c_str());
  // curl keeps the pointer and does not copy the list, so the list is freed only after the last
  // transfer.
  curl_easy_setopt(raw, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(raw, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(raw, CURLOPT_WRITEFUNCTION, &sink);
  curl_easy_setopt(raw, CURLOPT_WRITEDATA, &body);

  // Warm both (connection, TLS session) before timing.
  qm::session_http_send(me);
  curl_easy_perform(raw);

  double layer_ms = 0, raw_ms = 0;
  // Each round times both sides one after the other, so a slow spell on the machine is less likely
  // to fall on one side alone.
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) {
      // The callback appends, so without this the bodies would pile up across the whole run.
      body.clear();
      if (curl_easy_perform(raw) != CURLE_OK) return 1;
    }
    raw_ms += ms_since(start);
    start = Clock::now();
    for (int i = 0; i < per_round; ++i) {
      qm::SessionHttpOutcome o = qm::session_http_send(me);
      if (!o.is_answer() || o.status != 200) return 1;
    }
    layer_ms += ms_since(start);
  }
  // The requests really sent on each side, which can be fewer than asked for: 1,003 becomes 5 *
  // 200 = 1,000.
  const int n = rounds * per_round;
  double raw_rate = n / (raw_ms / 1000), layer_rate = n / (layer_ms / 1000);
  std::printf("GET /me over HTTPS to the test server, %d requests each:\n", n);
  std::printf("  one reused curl handle: %8.0f req/s  (%.3f ms each)\n", raw_rate, raw_ms / n);
  std::printf("  session_http_send:      %8.0f req/s  (%.3f ms each)\n", layer_rate, layer_ms / n);
  // For example, 4,500 req/s through the layer against 5,000 on the raw handle gives 0.9, just
  // meeting the goal.
  std::printf("  ratio:                  %8.3f  (goal >= 0.9)\n", layer_rate / raw_rate);
  // A count far below the number of requests shows that connections were reused.
  std::printf("  TLS connections the server accepted: %s\n",
              server.counters()["connections"].dump().c_str());
  curl_slist_free_all(headers);
  curl_easy_cleanup(raw);
  return 0;
}
