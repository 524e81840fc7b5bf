// Kills a process that is saving records (SIGKILL, at several moments) and checks that every
// save that had answered is present and intact after the restart, and the database is sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "store/durability_records.h"
#include "store/store.h"

#ifndef QM_STORE_WRITER
#error "QM_STORE_WRITER must name the writer helper"
#endif

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the writer until `kill_after` has passed, then kills it; answers the last number it
// reported (-1 when none).
int64_t run_and_kill(const std::string& home, const std::string& round,
                     std::chrono::microseconds kill_after) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(QM_STORE_WRITER, QM_STORE_WRITER, home.c_str(), round.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::this_thread::sleep_for(kill_after);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the writer ended by itself (status " << status << ")";

  // Everything written before the kill is in the pipe; the last complete line is the last save
  // that answered.
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (!text.empty() && text.back() != '\n') text.erase(text.rfind('\n') + 1);
  if (text.empty()) return -1;
  text.pop_back();
  size_t last = text.rfind('\n');
  return std::stoll(last == std::string::npos ? text : text.substr(last + 1));
}

std::string integrity(const fs::path& db_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return "cannot open";
  sqlite3_stmt* stmt = nullptr;
  std::string answer = "no answer";
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return answer;
}

TEST(StoreDurability, EverySaveThatAnsweredSurvivesSigkill) {
  char pattern[] = "/tmp/qm-durability-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  // Fixed seed: the kill moments differ from round to round but not from run to run (the
  // outcome must hold at any moment anyway).
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> kill_us(5'000, 400'000);
  constexpr int kRounds = 8;
  int64_t total_acknowledged = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string r = std::to_string(round);
    auto delay = std::chrono::microseconds(kill_us(rng));
    SCOPED_TRACE("round " + r + ", killed after " + std::to_string(delay.count()) + " us");
    int64_t last = run_and_kill(home, r, delay);
    total_acknowledged += last + 1;

    // Restart: a fresh connection, as after a new start of the application.
    StoreState state;
    for (int64_t i = 0; i <= last; ++i) {
      Json value = store_load(state, durability::kAppId, durability::kScope,
                              durability::record_key(r, static_cast<uint64_t>(i)));
      ASSERT_TRUE(value.is_string()) << "record " << i << " of " << last << " is missing";
      ASSERT_EQ(value.get<std::string>(), durability::record_value(r, static_cast<uint64_t>(i)))
          << "record " << i << " is damaged";
    }
    // A save in flight at the kill is either wholly there or not there at all.
    Json unanswered = store_load(state, durability::kAppId, durability::kScope,
                                 durability::record_key(r, static_cast<uint64_t>(last + 1)));
    if (unanswered.is_string()) {
      EXPECT_EQ(unanswered.get<std::string>(),
                durability::record_value(r, static_cast<uint64_t>(last + 1)));
    }
    Json latest =
        store_load(state, durability::kAppId, durability::kScope, durability::latest_key(r));
    if (last >= 0) {
      ASSERT_TRUE(latest.is_string());
      int64_t stored = std::stoll(latest.get<std::string>());
      EXPECT_TRUE(stored == last || stored == last + 1) << stored << " vs " << last;
    }
    // The store still takes writes after the crash.
    store_save(state, durability::kAppId, durability::kScope, "after-" + r, "ok");
  }
  EXPECT_EQ(integrity(fs::path(home) / durability::kAppId / "pos.db"), "ok");
  EXPECT_GT(total_acknowledged, 0) << "no save answered before any kill";
  std::printf("acknowledged saves checked: %lld over %d kills\n",
              static_cast<long long>(total_acknowledged), kRounds);
  fs::remove_all(home);
}

}  // namespace
}  // namespace qm
