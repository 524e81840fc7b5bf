#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// A record the page rewrites often (a job list), as it was last written, with the byte ranges of
// its array's items: the next write may name unchanged items instead of carrying them again.
struct KeptRecord {
  uint64_t generation = 0;
  std::string text;
  std::vector<std::pair<size_t, size_t>> items;  // offset, length
};

// The local record store's connection, opened on first use under this mutex. The slot is filled
// only by a complete, successful open and never emptied afterwards. Kept records are held here
// only while they equal what the file holds.
struct StoreState {
  std::mutex mutex;
  std::unique_ptr<StoreConnection> connection;
  std::map<std::pair<std::string, std::string>, KeptRecord> kept;
  uint64_t generation = 0;
};

}  // namespace qm
