#include "store/store.h"

#include <sqlite3.h>

#include <new>
#include <system_error>

#include "lib/context.h"
#include "lib/runtime.h"
#include "lib/utf8.h"
#include "platform/paths.h"

namespace qm {

namespace {

constexpr const char* kUnavailable = "Local storage unavailable";
constexpr const char* kInvalidKey = "Invalid storage key";
constexpr const char* kTooLarge = "Stored record is too large";
constexpr const char* kFailed = "Local storage failed";
constexpr const char* kInterrupted = "Local storage interrupted";

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr const char* kSelectSql = "SELECT value FROM pos_records WHERE scope=?1 AND key=?2";
constexpr const char* kUpsertSql =
    "INSERT INTO pos_records (scope,key,value) VALUES (?1,?2,?3) "
    "ON CONFLICT(scope,key) DO UPDATE SET value=excluded.value";
constexpr const char* kSchemaBatch =
    "PRAGMA synchronous=FULL;\n"
    "         CREATE TABLE IF NOT EXISTS pos_records (scope TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY(scope,key));";

// Leaves a reused statement unbound and ready however the command ends, so a failure midway
// cannot leak bindings (or a pinned 32 MiB value) into the next command.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

// SQLite reads a null pointer as SQL NULL even with a length of zero; an empty text must stay text.
int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  const char* data = text.empty() ? "" : text.data();
  return sqlite3_bind_text64(stmt, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

bool valid_name(std::string_view text, size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes && text.find('\0') == std::string_view::npos;
}

// The store lock is held by the caller. Fills the slot, or answers "Local storage unavailable".
Result<StoreConnection*> ensure_open(StoreState& state, const std::string& identifier) {
  if (!state.connection) {
    std::optional<std::filesystem::path> dir = private_app_data_dir(identifier);
    if (dir) state.connection = open_local_store(*dir / kStoreFileName);
    if (!state.connection) return Result<StoreConnection*>::failure(kUnavailable);
  }
  return Result<StoreConnection*>::of(state.connection.get());
}

// Runs `work` as one store command: the whole of it under the store lock, on the call's own
// thread. Work that ends abnormally answers "Local storage interrupted".
template <typename Fn>
Json run_store_command(StoreState& state, Fn&& work) {
  try {
    return run_blocking([&]() -> Json {
      std::lock_guard lock(state.mutex);
      return work();
    });
  } catch (const CommandError&) {
    throw;
  } catch (...) {
    throw CommandError(kInterrupted);
  }
}

}  // namespace

StoreConnection::~StoreConnection() {
  sqlite3_finalize(select_);
  sqlite3_finalize(upsert_);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* StoreConnection::select_statement() {
  if (!select_ && sqlite3_prepare_v3(db_, kSelectSql, -1, SQLITE_PREPARE_PERSISTENT, &select_,
                                     nullptr) != SQLITE_OK) {
    sqlite3_finalize(select_);
    select_ = nullptr;
  }
  return select_;
}

sqlite3_stmt* StoreConnection::upsert_statement() {
  if (!upsert_ && sqlite3_prepare_v3(db_, kUpsertSql, -1, SQLITE_PREPARE_PERSISTENT, &upsert_,
                                     nullptr) != SQLITE_OK) {
    sqlite3_finalize(upsert_);
    upsert_ = nullptr;
  }
  return upsert_;
}

std::unique_ptr<StoreConnection> open_local_store(const std::filesystem::path& path) {
  // SQLite creates the log and shared-memory files with the database file's own mode, so a
  // database made 0600 before the open keeps all three private. Files left wider by an older
  // build are narrowed.
  if (!make_private_file(path)) return nullptr;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = path;
    side += suffix;
    std::error_code ec;
    if (std::filesystem::exists(side, ec) && !make_private_file(side)) return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);  // SQLite may hand back a handle even when the open fails
    return nullptr;
  }
  auto connection = std::make_unique<StoreConnection>(db);
  if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) return nullptr;

  // The journal mode SQLite reports is read but not judged: a file system without shared memory
  // keeps its old mode and the store still works.
  sqlite3_stmt* wal = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &wal, nullptr) != SQLITE_OK) {
    sqlite3_finalize(wal);
    return nullptr;
  }
  bool have_row = sqlite3_step(wal) == SQLITE_ROW && sqlite3_column_text(wal, 0) != nullptr;
  sqlite3_finalize(wal);
  if (!have_row) return nullptr;

  if (sqlite3_exec(db, kSchemaBatch, nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  return connection;
}

Result<void> check_store_key(std::string_view scope, std::string_view key) {
  if (!valid_name(scope, kMaxStoreScopeBytes) || !valid_name(key, kMaxStoreKeyBytes))
    return Result<void>::failure(kInvalidKey);
  return Result<void>::done();
}

Result<std::optional<std::string>> select_store_value(StoreConnection& connection,
                                                      std::string_view scope,
                                                      std::string_view key) {
  using Value = Result<std::optional<std::string>>;
  sqlite3_stmt* stmt = connection.select_statement();
  if (!stmt) return Value::failure(kFailed);
  StatementUse use(stmt);
  if (bind_text(stmt, 1, scope) != SQLITE_OK || bind_text(stmt, 2, key) != SQLITE_OK)
    return Value::failure(kFailed);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return Value::of(std::nullopt);
  if (rc != SQLITE_ROW || sqlite3_column_type(stmt, 0) == SQLITE_NULL)
    return Value::failure(kFailed);
  const unsigned char* text = sqlite3_column_text(stmt, 0);
  int size = sqlite3_column_bytes(stmt, 0);
  if (!text) return Value::failure(kFailed);  // out of memory while converting
  std::string value(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  if (!is_valid_utf8(value)) return Value::failure(kFailed);
  return Value::of(std::move(value));
}

Result<void> upsert_store_value(StoreConnection& connection, std::string_view scope,
                                std::string_view key, std::string_view value) {
  sqlite3_stmt* stmt = connection.upsert_statement();
  if (!stmt) return Result<void>::failure(kFailed);
  StatementUse use(stmt);
  if (bind_text(stmt, 1, scope) != SQLITE_OK || bind_text(stmt, 2, key) != SQLITE_OK ||
      bind_text(stmt, 3, value) != SQLITE_OK || sqlite3_step(stmt) != SQLITE_DONE ||
      sqlite3_reset(stmt) != SQLITE_OK)
    return Result<void>::failure(kFailed);
  return Result<void>::done();
}

Json store_load(StoreState& state, const std::string& identifier, const std::string& scope,
                const std::string& key) {
  return run_store_command(state, [&]() -> Json {
    StoreConnection* connection = take_or_throw(ensure_open(state, identifier));
    take_or_throw(check_store_key(scope, key));
    std::optional<std::string> value =
        take_or_throw(select_store_value(*connection, scope, key));
    if (!value) return nullptr;
    return Json(std::move(*value));
  });
}

Json store_save(StoreState& state, const std::string& identifier, const std::string& scope,
                const std::string& key, const std::string& value) {
  return run_store_command(state, [&]() -> Json {
    StoreConnection* connection = take_or_throw(ensure_open(state, identifier));
    take_or_throw(check_store_key(scope, key));
    if (value.size() > kMaxStoreValueBytes) throw CommandError(kTooLarge);
    take_or_throw(upsert_store_value(*connection, scope, key, value));
    return nullptr;
  });
}

void register_store_commands(CommandTable& table) {
  table.add("store_load", [](CommandContext& ctx, const Args& args) {
    std::string scope = args.text("scope");
    std::string key = args.text("key");
    return store_load(ctx.state.get<StoreState>(), ctx.app.identifier, scope, key);
  });
  table.add("store_save", [](CommandContext& ctx, const Args& args) {
    std::string scope = args.text("scope");
    std::string key = args.text("key");
    std::string value = args.text("value");
    return store_save(ctx.state.get<StoreState>(), ctx.app.identifier, scope, key, value);
  });
}

}  // namespace qm
