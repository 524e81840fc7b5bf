#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/result.h"
#include "store/store_state.h"

namespace qm {

// Byte limits of one record.
inline constexpr size_t kMaxStoreScopeBytes = 256;
inline constexpr size_t kMaxStoreKeyBytes = 200;
inline constexpr size_t kMaxStoreValueBytes = 33'554'432;

inline constexpr const char* kStoreFileName = "pos.db";

// Opens and prepares the database file; null on any failure (the connection is closed again).
std::unique_ptr<StoreConnection> open_local_store(const std::filesystem::path& path);

// "Invalid storage key" unless scope and key are within their byte limits.
Result<void> check_store_key(std::string_view scope, std::string_view key);

// "Local storage failed" when the statement cannot run. A record that is not there is no value.
Result<std::optional<std::string>> select_store_value(StoreConnection& connection,
                                                      std::string_view scope, std::string_view key);
Result<void> upsert_store_value(StoreConnection& connection, std::string_view scope,
                                std::string_view key, std::string_view value);

// The commands' work, run under the store lock; `identifier` names the data folder. Each throws
// CommandError with the user-facing sentence.
Json store_load(StoreState& state, const std::string& identifier, const std::string& scope,
                const std::string& key);
Json store_save(StoreState& state, const std::string& identifier, const std::string& scope,
                const std::string& key, const std::string& value);

void register_store_commands(CommandTable& table);

}  // namespace qm
