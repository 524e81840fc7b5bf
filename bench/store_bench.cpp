// Local record store figures: durable 2 KB saves through the command dispatcher against the same
// statement run directly on SQLite with the same pragmas, load latency, and outbox-sized records.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands.h"
#include "lib/app.h"
#include "lib/test_support.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Bridge {
  std::unique_ptr<qm::Application> app;
  bool call(const std::string& name, const qm::Json& args, std::string* payload = nullptr) {
    qm::testing::Answer answer;
    app->invoke(name, args, answer.reply());
    answer.wait(std::chrono::seconds(120));
    if (payload) *payload = answer.payload();
    return answer.ok();
  }
};

// The store's own statements and pragmas, without the dispatcher, the lock or the checks.
struct RawStore {
  sqlite3* db = nullptr;
  sqlite3_stmt* upsert = nullptr;
  explicit RawStore(const fs::path& file) {
    sqlite3_open_v2(file.c_str(), &db, 0x8046, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS pos_records (scope TEXT NOT "
                 "NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(scope,key));",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v3(db,
                       "INSERT INTO pos_records (scope,key,value) VALUES (?1,?2,?3) ON "
                       "CONFLICT(scope,key) DO UPDATE SET value=excluded.value",
                       -1, SQLITE_PREPARE_PERSISTENT, &upsert, nullptr);
  }
  ~RawStore() {
    sqlite3_finalize(upsert);
    sqlite3_close(db);
  }
  void save(const std::string& scope, const std::string& key, const std::string& value) {
    sqlite3_bind_text(upsert, 1, scope.data(), static_cast<int>(scope.size()), SQLITE_STATIC);
    sqlite3_bind_text(upsert, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text64(upsert, 3, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(upsert) != SQLITE_DONE) std::abort();
    sqlite3_reset(upsert);
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = 20;
  const int per_round = argc > 1 ? std::atoi(argv[1]) : 100;
  char pattern[] = "/tmp/qm-bench-store-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path home = pattern;
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  qm::AppContext context;
  context.identifier = "com.quillmarch.pos";
  Bridge bridge{qm::AppBuilder()
                    .manage(std::make_shared<qm::StoreState>())
                    .invoke_handler(qm::app_command_table())
                    .build(std::move(context))};
  // Every save writes a value that differs from the stored one: SQLite skips the write (and the
  // sync) of a row whose new content equals the old.
  const std::string record(2048, 'r');
  uint64_t serial = 0;
  auto next = [&] {
    std::string value = record;
    std::string n = std::to_string(++serial);
    value.replace(0, n.size(), n);
    return value;
  };
  bridge.call("store_save", {{"scope", "warm"}, {"key", "up"}, {"value", record}});
  fs::create_directories(home / "raw");
  RawStore raw(home / "raw" / "pos.db");
  raw.save("warm", "up", record);

  // The command's own work (lock, checks, statement) without the dispatcher's thread and reply.
  fs::create_directories(home / "direct");
  ::setenv("XDG_DATA_HOME", (home / "direct").c_str(), 1);
  qm::StoreState direct_state;
  qm::store_save(direct_state, "com.quillmarch.pos", "warm", "up", record);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  // Interleaved rounds so disk noise hits every side alike.
  double raw_ms = 0, bridge_ms = 0, direct_ms = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) raw.save("bench", "k" + std::to_string(i), next());
    raw_ms += ms_since(start);
    start = Clock::now();
    for (int i = 0; i < per_round; ++i)
      qm::store_save(direct_state, "com.quillmarch.pos", "bench", "k" + std::to_string(i), next());
    direct_ms += ms_since(start);
    start = Clock::now();
    for (int i = 0; i < per_round; ++i)
      if (!bridge.call("store_save",
                       {{"scope", "bench"}, {"key", "k" + std::to_string(i)}, {"value", next()}}))
        return 1;
    bridge_ms += ms_since(start);
  }
  const int total = rounds * per_round;
  double raw_rate = total / (raw_ms / 1000), bridge_rate = total / (bridge_ms / 1000);
  std::printf("store_save 2 KB durable, %d saves each:\n", total);
  std::printf("  direct SQLite:        %8.0f saves/s  (%.3f ms each)\n", raw_rate, raw_ms / total);
  std::printf("  store_save work alone: %8.0f saves/s  (%.3f ms each)\n",
              total / (direct_ms / 1000), direct_ms / total);
  std::printf("  store_save (bridge):  %8.0f saves/s  (%.3f ms each)\n", bridge_rate,
              bridge_ms / total);
  std::printf("  ratio:                %8.3f  (goal >= 0.9)\n", bridge_rate / raw_rate);

  // What the dispatcher itself costs: a task command that does no work of its own (a thread per
  // call plus waking the caller when the answer arrives).
  auto dispatch_start = Clock::now();
  for (int i = 0; i < total; ++i) bridge.call("check_for_update", qm::Json::object());
  std::printf("  (dispatch round trip of an empty task command: %.3f ms)\n",
              ms_since(dispatch_start) / total);

  std::vector<double> loads;
  for (int i = 0; i < 5000; ++i) {
    auto start = Clock::now();
    bridge.call("store_load", {{"scope", "bench"}, {"key", "k" + std::to_string(i % per_round)}});
    loads.push_back(ms_since(start));
  }
  std::printf("store_load 2 KB (bridge, 5000 loads): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              percentile(loads, 0.5), percentile(loads, 0.99), percentile(loads, 1.0));

  for (size_t mib : {1, 8, 32}) {
    std::string big(mib * 1024 * 1024, 'o');
    double save_ms = 1e9, load_ms = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
      big[0] = static_cast<char>('a' + rep);  // a new value each time, so each save writes
      auto start = Clock::now();
      if (!bridge.call("store_save", {{"scope", "big"}, {"key", "outbox"}, {"value", big}}))
        return 1;
      save_ms = std::min(save_ms, ms_since(start));
      std::string payload;
      start = Clock::now();
      bridge.call("store_load", {{"scope", "big"}, {"key", "outbox"}}, &payload);
      load_ms = std::min(load_ms, ms_since(start));
      if (payload.size() != big.size() + 2) return 1;
    }
    std::printf("record %2zu MiB: save %7.1f ms, load %7.1f ms (best of 3, bridge)\n", mib, save_ms,
                load_ms);
  }
  fs::remove_all(home);
  return 0;
}
