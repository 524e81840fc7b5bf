#pragma once

#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace qm {

// An open local database with the statements of the two store commands, prepared on first use
// and kept for the life of the connection.
class StoreConnection {
 public:
  explicit StoreConnection(sqlite3* db) : db_(db) {}
  ~StoreConnection();
  StoreConnection(const StoreConnection&) = delete;
  StoreConnection& operator=(const StoreConnection&) = delete;

  sqlite3* db() const { return db_; }
  // Null when the statement cannot be prepared.
  sqlite3_stmt* select_statement();
  sqlite3_stmt* upsert_statement();

 private:
  sqlite3* db_;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
};

// The local record store's connection, opened on first use under this mutex. The slot is filled
// only by a complete, successful open and never emptied afterwards.
struct StoreState {
  std::mutex mutex;
  std::unique_ptr<StoreConnection> connection;
};

}  // namespace qm
