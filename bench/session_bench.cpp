// Session figures: unlock against the bare Argon2id call with the same costs; api_request
// through the dispatcher against direct requests on the same client, 8 callers at once; and
// caching a 64 KiB offline context.
#include <argon2.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "devicekey/devicekey.h"
#include "lib/app.h"
#include "lib/test_support.h"
#include "net/session_http.h"
#include "net/test_server.h"
#include "session/fake_device_key_store.h"
#include "session/session_state.h"
#include "session/vault.h"

namespace {

using Clock = std::chrono::steady_clock;
using qm::Json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Call {
  bool ok;
  std::string payload;
};

// Makes the dispatcher's asynchronous answer look like a plain call, so that the time around it
// covers the whole round trip. The payload is the result's JSON text on success and the error text
// on failure.
Call call(qm::Application& app, const std::string& name, const Json& args) {
  qm::testing::Answer answer;
  app.invoke(name, args, answer.reply());
  answer.wait(std::chrono::seconds(60));
  return {answer.ok(), answer.payload()};
}

std::unique_ptr<qm::Application> make_app(std::shared_ptr<qm::testing::FakeDeviceKeyStore> store) {
  qm::AppContext ctx;
  ctx.identifier = "com.bench.app";
  qm::AppBuilder builder;
  builder.manage(std::make_shared<qm::SessionState>())
      .plugin(qm::devicekey_plugin(ctx.identifier, store))
      .invoke_handler(qm::app_command_table());
  return builder.build(ctx);
}

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so a later reading shows
// growth only where it passes the earlier peak.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs `per_caller` calls of `fn` on each of `callers` threads; answers calls per second.
template <typename Fn>
double throughput(int callers, int per_caller, Fn fn) {
  // Atomic because several callers may set it at once. A failed call is still counted in the rate,
  // and the message on stderr is the only sign of it.
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  // The threads capture locals by reference, which holds because they are joined before the
  // function returns. They also share one `fn`, so it must stand being called from several threads
  // at once.
  for (int c = 0; c < callers; ++c)
    threads.emplace_back([&] {
      for (int i = 0; i < per_caller; ++i)
        if (!fn()) failed = true;
    });
  for (auto& t : threads) t.join();
  double ms = ms_since(start);
  if (failed) std::fprintf(stderr, "some calls failed\n");
  // For example, 8 callers with 150 calls each make 1,200 calls; in 600 ms that is 2,000 calls per
  // second.
  return callers * per_caller / (ms / 1000);
}

}  // namespace

int main() {
  // A writable array and not a string literal, since mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/qm-bench-XXXXXX";
  // XDG_DATA_HOME points here before the app is built, so data kept under it lands in a throwaway
  // directory that the last step removes.
  std::filesystem::path dir = mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  qm::testing::TestServer server;
  ::setenv("QUILLMARCH_EXTRA_CA", server.ca_file().c_str(), 1);
  auto store = std::make_shared<qm::testing::FakeDeviceKeyStore>();
  auto app = make_app(store);

  // Pairing comes first because the later steps use its session: the unlocks repeat this password,
  // and the requests need its token. `remember` is what makes the caching step write the vault.
  Call paired = call(*app, "session_pair",
                     {{"base", server.base_url()},
                      {"code", server.connection_code()},
                      {"password", "bench-unlock-pass"},
                      {"remember", true}});
  if (!paired.ok) {
    std::fprintf(stderr, "pairing failed: %s\n", paired.payload.c_str());
    return 1;
  }

  // 1. Unlock against the bare Argon2id derivation with the new-vault costs.
  const int unlocks = 5;
  // Taken before the first derivation, so that the peak printed later can be set against it.
  long rss_before = max_rss_kib();
  double unlock_ms = 0, argon_ms = 0;
  // A fixed salt will do, as the derivation's cost is set by its parameters and not by the salt's
  // content.
  uint8_t salt[16] = {1, 2, 3};
  uint8_t out[32];
  const std::string pw = "bench-unlock-pass";
  for (int i = 0; i < unlocks; ++i) {
    auto start = Clock::now();
    // 3 passes over 65,536 KiB (64 MiB) in one lane, with a 32-byte result. These must stay equal
    // to the costs of a new vault, or the ratio compares two different amounts of work.
    argon2id_hash_raw(3, 65536, 1, pw.data(), pw.size(), salt, 16, out, 32);
    argon_ms += ms_since(start);
    start = Clock::now();
    Call unlocked = call(*app, "session_unlock", {{"password", pw}});
    unlock_ms += ms_since(start);
    if (!unlocked.ok) {
      std::fprintf(stderr, "unlock failed: %s\n", unlocked.payload.c_str());
      return 1;
    }
  }
  std::printf("session_unlock (Argon2id 64 MiB, t=3, p=1), %d runs:\n", unlocks);
  std::printf("  bare argon2id_hash_raw:  %8.1f ms each\n", argon_ms / unlocks);
  std::printf("  session_unlock command:  %8.1f ms each\n", unlock_ms / unlocks);
  // For example, 110 ms for the command against 100 ms for the bare call gives 1.1, the most the
  // goal allows.
  std::printf("  ratio:                   %8.3f  (goal <= 1.1)\n", unlock_ms / argon_ms);
  std::printf("  peak resident set: %ld KiB (before the runs: %ld KiB)\n", max_rss_kib(),
              rss_before);

  // 2. api_request through the dispatcher against direct requests, 8 callers each.
  call(*app, "api_request", {{"path", "/me"}, {"method", "GET"}});
  auto& state = app->state().get<qm::SessionState>();
  qm::Secret token;
  {
    // Held just long enough to copy the token out, so the timed requests below run without this
    // lock. `active` is dereferenced unchecked, which relies on the pairing and unlocks above
    // having left a session open.
    std::lock_guard lock(state.session_lock);
    token = state.active->session.access_token;
  }
  qm::SessionRequest me;
  me.method = "GET";
  me.base = server.base_url();
  // "/me" with a query part: the same server work, without the identity upkeep (and its vault
  // write) that a bare "/me" answer triggers.
  me.path = "/me?bench=1";
  me.bearer_token = token;
  const int callers = 8, per_caller = 150;
  // Keeps first-request costs such as connection set-up out of the direct figure.
  for (int warm = 0; warm < 16; ++warm) qm::session_http_send(me);
  double direct = 0, proxied = 0;
  for (int round = 0; round < 3; ++round) {
    // All callers share `me`, which needs no lock because nothing changes it while they run.
    direct += throughput(callers, per_caller, [&] {
      qm::SessionHttpOutcome o = qm::session_http_send(me);
      return o.is_answer() && o.status == 200;
    });
    proxied += throughput(callers, per_caller, [&] {
      return call(*app, "api_request", {{"path", "/me?bench=1"}, {"method", "GET"}}).ok;
    });
  }
  std::printf("GET /me?bench=1, %d callers x %d calls, 3 rounds:\n", callers, per_caller);
  std::printf("  session_http_send directly:     %8.0f calls/s\n", direct / 3);
  std::printf("  api_request via the dispatcher: %8.0f calls/s\n", proxied / 3);
  // Both sides are sums of three rates, so the division by 3 cancels out and the sums can be
  // compared directly.
  std::printf("  ratio:                          %8.3f  (goal >= 0.9)\n", proxied / direct);
  // A third of the calls, 50 for each caller and 400 in all, since each of these also waits for a
  // vault write.
  double upkeep = throughput(callers, per_caller / 3, [&] {
    return call(*app, "api_request", {{"path", "/me"}, {"method", "GET"}}).ok;
  });
  std::printf("  GET /me with identity upkeep (a synced vault write each): %8.0f calls/s\n",
              upkeep);

  // 3. cache_offline_context with a 64 KiB context (the session is remembered: one vault write
  // per call).
  Json principal = Json::parse(
      call(*app, "api_request", {{"path", "/me"}, {"method", "GET"}}).payload)["body"]["data"];
  // The padding starts empty so that the next line can measure everything around it. If the text
  // is 300 bytes long, the pad gets 65,236 characters and the whole comes to exactly 65,536,
  // because an x needs no escaping in JSON.
  Json context = {{"tenant", principal["tenant"]}, {"pad", ""}};
  context["pad"] = std::string(65536 - context.dump().size(), 'x');
  const int caches = 200;
  auto start = Clock::now();
  for (int i = 0; i < caches; ++i)
    if (!call(*app, "cache_offline_context", {{"context", context}}).ok) return 1;
  double cache_ms = ms_since(start);
  std::printf("cache_offline_context, %zu-byte context, remembered session, %d calls:\n",
              context.dump().size(), caches);
  std::printf("  %8.3f ms each (JSON check, encryption and a synced vault write)\n",
              cache_ms / caches);
  // Reads back the context saved last, so this loop has to follow the caching one.
  start = Clock::now();
  for (int i = 0; i < caches; ++i)
    if (!call(*app, "offline_context", Json::object()).ok) return 1;
  std::printf("offline_context with that context: %8.3f ms each\n", ms_since(start) / caches);

  std::filesystem::remove_all(dir);
  return 0;
}
