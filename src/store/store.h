#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/dispatcher.h"
#include "lib/result.h"
#include "store/store_state.h"

namespace qm {

// Byte limits of one record.
inline constexpr size_t kMaxStoreScopeBytes = 256;
inline constexpr size_t kMaxStoreKeyBytes = 200;
inline constexpr size_t kMaxStoreValueBytes = 33'554'432;

inline constexpr const char* kStoreFileName = "pos.db";

// How many records the store keeps in memory for item-wise writes (the job lists of the member
// signed in, and of one before), the oldest dropped first, and the largest it keeps: a list over
// it is written whole every time, as before.
inline constexpr size_t kMaxKeptRecords = 4;
inline constexpr size_t kMaxKeptRecordBytes = 8 * 1024 * 1024;

// The byte ranges of the items of a JSON array text written without spaces between items, as
// JSON.stringify writes one ("[]", "[1]", "[{...},\"x\"]"); nothing when the text is not such an
// array or nests deeper than kMaxJsonDepth. Linear, builds no values.
std::optional<std::vector<std::pair<size_t, size_t>>> json_array_items(std::string_view text);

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
// With `keep`, a value that is a JSON array is also kept in memory and the answer is
// {"generation": n} (null when it was not kept); without, the answer is null.
Json store_save(StoreState& state, const std::string& identifier, const std::string& scope,
                const std::string& key, std::string_view value, bool keep = false);
// Writes a kept record anew from `items`: each an index of an item of the kept text of generation
// `base` (which had `count` items), or the JSON text of a new item. Refused with "Stored record
// changed" when that generation is no longer the one kept; the caller then saves it whole.
Json store_patch(StoreState& state, const std::string& identifier, const std::string& scope,
                 const std::string& key, uint64_t base, size_t count, const Json& items);

void register_store_commands(CommandTable& table);

}  // namespace qm
