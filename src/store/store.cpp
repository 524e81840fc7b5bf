#include "store/store.h"

#include <sqlite3.h>

#include <new>
#include <system_error>

#include "lib/context.h"
#include "lib/json_text.h"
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
constexpr const char* kChanged = "Stored record changed";
constexpr const char* kBadItems = "Invalid record items";

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr int kLargePageCheckpointPages = 256;  // 16 MiB of log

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

  // Large pages for a new file: a list of a few MiB rewritten on every sale spans a sixteenth of
  // the pages it would at the default size, and freeing and rewriting its overflow chain took
  // most of the save. A file made earlier keeps its page size (the setting then does nothing).
  if (sqlite3_exec(db, "PRAGMA page_size=65536", nullptr, nullptr, nullptr) != SQLITE_OK)
    return nullptr;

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
  // The log is copied back into the file once it holds this many pages; at the large page size
  // SQLite's default of 1,000 would let it grow to 64 MiB.
  sqlite3_stmt* size = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &size, nullptr) == SQLITE_OK &&
      sqlite3_step(size) == SQLITE_ROW && sqlite3_column_int(size, 0) >= 65536)
    sqlite3_wal_autocheckpoint(db, kLargePageCheckpointPages);
  sqlite3_finalize(size);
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

std::optional<std::vector<std::pair<size_t, size_t>>> json_array_items(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']' || !json_bytes_ok(text))
    return std::nullopt;
  std::vector<std::pair<size_t, size_t>> items;
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  size_t start = 1;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // The array itself is one level.
        if (++depth + 1 > kMaxJsonDepth) return std::nullopt;
        break;
      case ']':
      case '}':
        if (depth == 0) return std::nullopt;
        --depth;
        break;
      case ',':
        if (depth == 0) {
          if (i == start) return std::nullopt;
          items.emplace_back(start, i - start);
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  if (in_string || depth != 0) return std::nullopt;
  size_t end = text.size() - 1;
  if (end == start) {
    if (!items.empty()) return std::nullopt;  // a trailing comma
    return items;                             // []
  }
  items.emplace_back(start, end - start);
  return items;
}

namespace {

// A whole number that is not negative, however the JSON value holds it.
bool is_index(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

// The store lock is held by the caller.
Json keep_record(StoreState& state, std::pair<std::string, std::string> id, std::string text,
                 std::vector<std::pair<size_t, size_t>> items) {
  if (state.kept.size() >= kMaxKeptRecords && !state.kept.count(id)) {
    auto oldest = state.kept.begin();
    for (auto it = state.kept.begin(); it != state.kept.end(); ++it)
      if (it->second.generation < oldest->second.generation) oldest = it;
    state.kept.erase(oldest);
  }
  uint64_t generation = ++state.generation;
  state.kept[std::move(id)] = KeptRecord{generation, std::move(text), std::move(items)};
  return Json{{"generation", generation}};
}

}  // namespace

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
                const std::string& key, std::string_view value, bool keep) {
  return run_store_command(state, [&]() -> Json {
    StoreConnection* connection = take_or_throw(ensure_open(state, identifier));
    take_or_throw(check_store_key(scope, key));
    if (value.size() > kMaxStoreValueBytes) throw CommandError(kTooLarge);
    // Whatever happens next, the kept copy may no longer be what the file holds.
    state.kept.erase({scope, key});
    take_or_throw(upsert_store_value(*connection, scope, key, value));
    if (!keep) return nullptr;
    if (value.size() > kMaxKeptRecordBytes) return Json{{"generation", nullptr}};
    auto items = json_array_items(value);
    if (!items) return Json{{"generation", nullptr}};
    return keep_record(state, {scope, key}, std::string(value), std::move(*items));
  });
}

Json store_patch(StoreState& state, const std::string& identifier, const std::string& scope,
                 const std::string& key, uint64_t base, size_t count, const Json& items) {
  return run_store_command(state, [&]() -> Json {
    StoreConnection* connection = take_or_throw(ensure_open(state, identifier));
    take_or_throw(check_store_key(scope, key));
    auto found = state.kept.find({scope, key});
    if (found == state.kept.end() || found->second.generation != base ||
        found->second.items.size() != count)
      throw CommandError(kChanged);
    const KeptRecord& kept = found->second;
    if (!items.is_array()) throw CommandError(kBadItems);
    size_t size = 2;
    for (const Json& item : items) {
      if (is_index(item) && item.get<uint64_t>() < kept.items.size())
        size += kept.items[item.get<size_t>()].second + 1;
      else if (item.is_string())
        size += item.get_ref<const std::string&>().size() + 1;
      else
        throw CommandError(kBadItems);
    }
    if (size > kMaxStoreValueBytes + 1) throw CommandError(kTooLarge);
    std::string text;
    std::vector<std::pair<size_t, size_t>> ranges;
    text.reserve(size);
    ranges.reserve(items.size());
    text += '[';
    for (const Json& item : items) {
      if (ranges.size()) text += ',';
      std::string_view piece;
      if (item.is_string()) {
        piece = item.get_ref<const std::string&>();
        // A new item must be one whole value, so the list stays JSON and holds exactly these
        // items; inside the list it sits one level deeper than on its own.
        if (!is_json_text(piece, kMaxJsonDepth - 1)) throw CommandError(kBadItems);
      } else {
        auto [offset, length] = kept.items[item.get<size_t>()];
        piece = std::string_view(kept.text).substr(offset, length);
      }
      ranges.emplace_back(text.size(), piece.size());
      text += piece;
    }
    text += ']';
    if (text.size() > kMaxStoreValueBytes) throw CommandError(kTooLarge);
    state.kept.erase(found);
    take_or_throw(upsert_store_value(*connection, scope, key, text));
    if (text.size() > kMaxKeptRecordBytes) return Json{{"generation", nullptr}};
    return keep_record(state, {scope, key}, std::move(text), std::move(ranges));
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
    // Read in place: a record may be many MiB.
    std::string_view value = args.text_view("value");
    bool keep = args.optional_flag("keep").value_or(false);
    return store_save(ctx.state.get<StoreState>(), ctx.app.identifier, scope, key, value, keep);
  });
  table.add("store_patch", [](CommandContext& ctx, const Args& args) {
    std::string scope = args.text("scope");
    std::string key = args.text("key");
    Json base = args.json("base");
    Json count = args.json("count");
    if (!is_index(base) || !is_index(count)) throw CommandError(kChanged);
    return store_patch(ctx.state.get<StoreState>(), ctx.app.identifier, scope, key,
                       base.get<uint64_t>(), count.get<size_t>(), args.json("items"));
  });
}

}  // namespace qm
