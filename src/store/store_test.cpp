#include "app/commands.h"
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "lib/json_text.h"
#include "lib/test_support.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using namespace std::string_literals;

constexpr const char* kAppId = "com.quillmarch.pos";

struct Result {
  bool ok;
  std::string payload;  // JSON text when ok, the error text otherwise
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    app_ = make_app();
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::permissions(home_, fs::perms::owner_all, ec);
    fs::remove_all(home_, ec);
  }

  static std::unique_ptr<Application> make_app() {
    AppContext context;
    context.identifier = kAppId;
    AppBuilder builder;
    builder.manage(std::make_shared<StoreState>());
    builder.invoke_handler(app_command_table());
    return builder.build(std::move(context));
  }

  Result call(const std::string& name, const Json& args) {
    Answer answer;
    app_->invoke(name, args, answer.reply());
    EXPECT_TRUE(answer.wait(std::chrono::seconds(60))) << name << " was never answered";
    return {answer.ok(), answer.payload()};
  }
  Result load(const std::string& scope, const std::string& key) {
    return call("store_load", Json{{"scope", scope}, {"key", key}});
  }
  Result save(const std::string& scope, const std::string& key, const std::string& value) {
    return call("store_save", Json{{"scope", scope}, {"key", key}, {"value", value}});
  }

  fs::path data_dir() const { return fs::path(home_) / kAppId; }

  std::string home_;
  std::unique_ptr<Application> app_;
};

TEST_F(StoreTest, FirstCommandCreatesFolderFileAndTableInWalMode) {
  ASSERT_FALSE(fs::exists(data_dir()));
  Result r = load("s", "k");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "null");
  ASSERT_TRUE(fs::exists(data_dir() / "pos.db"));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((data_dir() / "pos.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  std::vector<std::string> tables;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(tables, std::vector<std::string>{"pos_records"});
}

// Other local users must not read the outbox or the customers: the folder and every file of the
// store are the owner's alone, under a common umask and when an older build left them wider.
TEST_F(StoreTest, DataFolderAndStoreFilesAreTheOwnersAloneWhateverTheUmask) {
  const mode_t old_umask = ::umask(022);
  const fs::path dir = fs::path(home_) / kAppId;
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01;
  };
  auto check = [&](const char* when) {
    ASSERT_TRUE(save("scope", "key", "customer").ok) << when;
    EXPECT_EQ(mode_of(dir), 0700u) << when;
    for (const char* file : {"pos.db", "pos.db-wal", "pos.db-shm"})
      EXPECT_EQ(mode_of(dir / file), 0600u) << when << " " << file;
  };
  check("new");
  app_.reset();
  for (const char* file : {"pos.db", "pos.db-wal", "pos.db-shm"})
    if (fs::exists(dir / file)) ::chmod((dir / file).c_str(), 0644);
  ::chmod(dir.c_str(), 0755);
  app_ = make_app();
  check("left wider");
  ::umask(old_umask);
}

TEST_F(StoreTest, SavesReplaceAndEmptyTextIsNotNull) {
  ASSERT_TRUE(save("scope", "outbox", "[1]").ok);
  ASSERT_TRUE(save("scope", "outbox", "[1,2]").ok);
  EXPECT_EQ(load("scope", "outbox").payload, "\"[1,2]\"");
  EXPECT_EQ(load("other", "outbox").payload, "null");

  Result saved = save("scope", "empty", "");
  ASSERT_TRUE(saved.ok) << saved.payload;
  EXPECT_EQ(saved.payload, "null");
  EXPECT_EQ(load("scope", "empty").payload, "\"\"");

  // Text is kept verbatim: non-ASCII and NUL bytes inside a value survive.
  std::string odd = std::string("ر.س \xF0\x9F\x98\x80 a") + '\0' + "b";
  ASSERT_TRUE(save("scope", "odd", odd).ok);
  EXPECT_EQ(load("scope", "odd").payload, Json(odd).dump());

  // One row per scope and key.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "pos.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM pos_records", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 3);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// A long record may reach the store after the call's JSON instead of inside it, and may be read
// back unescaped. Both ways store the same bytes, so records written before and after read alike.
TEST_F(StoreTest, LongRecordsCarriedAsTextAreStoredAndReadBackAsTheJsonFormDoes) {
  std::string record = "[{\"id\":\"job-1\",\"note\":\"قهوة \\\"x\\\"\"}";
  while (record.size() < 3 * kLongTextAnswer) record += ",{\"id\":\"job-n\",\"note\":\"ر.س\"}";
  record += "]";
  Answer framed;
  app_->invoke_bridge_call(
      std::string("{\"cmd\":\"store_save\",\"args\":{\"scope\":\"s\",\"key\":\"framed\"},"
                  "\"text\":\"value\"}") + '\0' + record,
      framed.reply(true));
  ASSERT_TRUE(framed.wait());
  ASSERT_TRUE(framed.ok()) << framed.payload();
  Answer plain;
  app_->invoke_bridge_call(Json{{"cmd", "store_save"},
                                {"args", {{"scope", "s"}, {"key", "plain"}, {"value", record}}}}
                               .dump(),
                           plain.reply(true));
  ASSERT_TRUE(plain.wait());
  ASSERT_TRUE(plain.ok()) << plain.payload();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "pos.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT key, value FROM pos_records WHERE scope='s'", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                          sqlite3_column_bytes(stmt, 1)),
              record)
        << sqlite3_column_text(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(rows, 2);

  for (const char* key : {"framed", "plain"}) {
    Answer text;
    app_->invoke("store_load", Json{{"scope", "s"}, {"key", key}}, text.reply(true));
    ASSERT_TRUE(text.wait());
    EXPECT_TRUE(text.as_text());
    EXPECT_EQ(text.payload(), record);
    EXPECT_EQ(load("s", key).payload, Json(record).dump());
  }
}

TEST(StoreItems, ArrayItemsAreFoundOnlyInWholeArrays) {
  using Items = std::vector<std::pair<size_t, size_t>>;
  const std::string deep = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  struct Case {
    std::string text;
    std::optional<Items> items;
  } cases[] = {
      {"[]", Items{}},
      {"[1]", Items{{1, 1}}},
      {"[{\"a\":[1,2]},\"x,]\\\"\",null]", Items{{1, 11}, {13, 7}, {21, 4}}},
      {"[" + deep + "]", Items{{1, deep.size()}}},
      {"[[" + deep + "]]", std::nullopt},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[1,,2]", std::nullopt},
      {"[1]]", std::nullopt},
      {"[[1]", std::nullopt},
      {"[\"]", std::nullopt},
      {"[1],[2]", std::nullopt},
      // A NUL is never part of JSON text: no item is read from a list that holds one.
      {"[1\0]"s, std::nullopt},
      {"[{\"a\":1}\0,{\"injected\":true}]"s, std::nullopt},
      {"[\"\\u0000\"]", Items{{1, 8}}},
  };
  for (const auto& c : cases) EXPECT_EQ(json_array_items(c.text), c.items) << c.text.substr(0, 40);
}

// A kept list is rewritten from the items named by index plus the new ones; the file holds exactly
// the text a whole save would have written, and anything that could make the kept copy differ from
// the file refuses the next item-wise write.
TEST_F(StoreTest, KeptListsAreRewrittenFromTheirUnchangedItemsAndRefusedOnceStale) {
  auto patch = [&](const std::string& key, const Json& base, size_t count, const Json& items) {
    return call("store_patch", Json{{"scope", "s"}, {"key", key}, {"base", base}, {"count", count},
                                    {"items", items}});
  };
  Result first = call("store_save", Json{{"scope", "s"}, {"key", "outbox"},
                                         {"value", "[{\"id\":1},\"قهوة\",{\"id\":3}]"},
                                         {"keep", true}});
  ASSERT_TRUE(first.ok) << first.payload;
  uint64_t g1 = Json::parse(first.payload)["generation"].get<uint64_t>();

  Result second = patch("outbox", g1, 3, Json::array({1, "{\"id\":4,\"n\":\"a,b]\"}", 0}));
  ASSERT_TRUE(second.ok) << second.payload;
  EXPECT_EQ(load("s", "outbox").payload,
            Json("[\"قهوة\",{\"id\":4,\"n\":\"a,b]\"},{\"id\":1}]").dump());
  uint64_t g2 = Json::parse(second.payload)["generation"].get<uint64_t>();
  EXPECT_GT(g2, g1);

  Result third = patch("outbox", g2, 3, Json::array({2, 1}));
  ASSERT_TRUE(third.ok) << third.payload;
  uint64_t g3 = Json::parse(third.payload)["generation"].get<uint64_t>();
  EXPECT_EQ(load("s", "outbox").payload, Json("[{\"id\":1},{\"id\":4,\"n\":\"a,b]\"}]").dump());

  const std::string changed = "Stored record changed";
  const std::string bad = "Invalid record items";
  struct Case {
    Json base;
    size_t count;
    Json items;
    std::string error;
  } refused[] = {
      {g2, 3, Json::array({0}), changed},           // an older generation
      {g3, 3, Json::array({0}), changed},           // the wrong count of items
      {g3, 2, Json::array({2}), bad},               // no such item
      {g3, 2, Json::array({-1}), bad},
      {g3, 2, Json::array({true}), bad},
      {g3, 2, Json::array({"1],[2"}), bad},         // a new item may not add items
      {g3, 2, Json::array({"{\"a\":1"}), bad},
      {g3, 2, Json::object(), bad},
      {"1", 2, Json::array({0}), changed},
      // Each new item is one whole JSON value, or the stored list would stop being JSON.
      {g3, 2, Json::array({"abc"}), bad},
      {g3, 2, Json::array({"1 2"}), bad},
      {g3, 2, Json::array({""}), bad},
      {g3, 2, Json::array({" "}), bad},
      {g3, 2, Json::array({"{\"a\":}"}), bad},
      {g3, 2, Json::array({"[1,]"}), bad},
      {g3, 2, Json::array({"'a'"}), bad},
      {g3, 2, Json::array({"\"a\nb\""}), bad},
      {g3, 2, Json::array({"{}{}"}), bad},
      {g3, 2, Json::array({"01"}), bad},
      {g3, 2, Json::array({"[1]]"}), bad},
      {g3, 2, Json::array({1, "tru"}), bad},
      // One level deeper inside the list than on its own: past the limit there.
      {g3, 2, Json::array({std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')}),
       bad},
  };
  for (const auto& c : refused) {
    Result r = patch("outbox", c.base, c.count, c.items);
    EXPECT_FALSE(r.ok) << c.items.dump();
    EXPECT_EQ(r.payload, c.error) << c.items.dump();
  }
  // A refused item-wise write changed nothing, and the kept copy still serves.
  Result fourth = patch("outbox", g3, 2, Json::array({1}));
  ASSERT_TRUE(fourth.ok);
  EXPECT_EQ(load("s", "outbox").payload, Json("[{\"id\":4,\"n\":\"a,b]\"}]").dump());
  // Whole values are taken as written, up to the deepest the list can hold.
  uint64_t g = Json::parse(fourth.payload)["generation"].get<uint64_t>();
  const std::string deepest =
      std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  for (const std::string item : {std::string(" {\"a\":[1,{}]} "), std::string("\"x\\n\\u00e9\""),
                                 std::string("-1.5e3"), std::string("null"), deepest}) {
    Result r = patch("outbox", g, 1, Json::array({0, item}));
    ASSERT_TRUE(r.ok) << item.substr(0, 40) << ": " << r.payload;
    EXPECT_EQ(load("s", "outbox").payload, Json("[{\"id\":4,\"n\":\"a,b]\"}," + item + "]").dump());
    EXPECT_FALSE(Json::parse(Json::parse(load("s", "outbox").payload).get<std::string>(), nullptr,
                             false, true)
                     .is_discarded());
    g = Json::parse(r.payload)["generation"].get<uint64_t>();
    r = patch("outbox", g, 2, Json::array({0}));
    ASSERT_TRUE(r.ok) << r.payload;
    g = Json::parse(r.payload)["generation"].get<uint64_t>();
  }

  // A whole save without keeping drops the kept copy: the next item-wise write is refused.
  Result kept = call("store_save", Json{{"scope", "s"}, {"key", "actions"}, {"value", "[1,2]"},
                                        {"keep", true}});
  uint64_t a1 = Json::parse(kept.payload)["generation"].get<uint64_t>();
  ASSERT_TRUE(save("s", "actions", "[7]").ok);
  EXPECT_EQ(patch("actions", a1, 2, Json::array({0})).payload, changed);
  EXPECT_EQ(load("s", "actions").payload, "\"[7]\"");
  // A value that is not an array is saved but not kept.
  Result plain = call("store_save", Json{{"scope", "s"}, {"key", "clock"}, {"value", "12"},
                                         {"keep", true}});
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.payload, "{\"generation\":null}");
  // Neither is a list too large to hold twice in memory.
  std::string large = "[\"" + std::string(kMaxKeptRecordBytes, 'x') + "\"]";
  Result big = call("store_save", Json{{"scope", "s"}, {"key", "big"}, {"value", large},
                                       {"keep", true}});
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(big.payload, "{\"generation\":null}");
}

// New items and kept lists are read as JSON; a byte-order mark or a NUL, which the JSON library
// would skip or stop at, makes an item unreadable and a saved list one that is not kept.
TEST_F(StoreTest, ItemsAndKeptListsWithAByteOrderMarkOrANulAreRefused) {
  auto patch = [&](const Json& base, size_t count, const Json& items) {
    return call("store_patch", Json{{"scope", "s"}, {"key", "outbox"}, {"base", base},
                                    {"count", count}, {"items", items}});
  };
  const std::string list = "[{\"id\":1}]";
  Result saved = call("store_save",
                      Json{{"scope", "s"}, {"key", "outbox"}, {"value", list}, {"keep", true}});
  ASSERT_TRUE(saved.ok) << saved.payload;
  Json generation = Json::parse(saved.payload)["generation"];
  std::vector<std::string> items = testing::with_stray_json_bytes("{\"bom\":1}");
  items.push_back("1\0,{\"injected\":true}"s);
  items.push_back("{\"a\":1}\0]x["s);
  for (const std::string& item : items) {
    Result r = patch(generation, 1, Json::array({0, item}));
    EXPECT_FALSE(r.ok) << ::testing::PrintToString(item);
    EXPECT_EQ(r.payload, "Invalid record items") << ::testing::PrintToString(item);
    EXPECT_EQ(load("s", "outbox").payload, Json(list).dump());
  }
  // Nothing was stored and the kept copy still serves.
  Result next = patch(generation, 1, Json::array({0, "{\"id\":2}"}));
  ASSERT_TRUE(next.ok) << next.payload;
  EXPECT_EQ(load("s", "outbox").payload, Json("[{\"id\":1},{\"id\":2}]").dump());

  // A saved list that holds a NUL is stored as sent, but not kept for item-wise writes.
  const std::string spoilt = "[{\"id\":1}\0,{\"injected\":true}]"s;
  Result plain = call("store_save",
                      Json{{"scope", "s"}, {"key", "actions"}, {"value", spoilt}, {"keep", true}});
  ASSERT_TRUE(plain.ok) << plain.payload;
  EXPECT_EQ(plain.payload, "{\"generation\":null}");
  EXPECT_EQ(load("s", "actions").payload, Json(spoilt).dump());
}

TEST_F(StoreTest, ScopeAndKeyByteLimits) {
  std::string two_byte = "\xD8\xA8";  // one Arabic letter, two bytes of UTF-8
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string scope;
    std::string key;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(256, 's'), "k", true},
      {std::string(257, 's'), "k", false},
      {"s", std::string(200, 'k'), true},
      {"s", std::string(201, 'k'), false},
      {"s", repeat(two_byte, 100), true},
      {"s", repeat(two_byte, 101), false},
      {"", "k", false},
      {"s", "", false},
      {std::string("a\0b", 3), "k", false},
      {"s", std::string("k\0", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.scope).dump() + " / " + Json(c.key).dump());
    Result saved = save(c.scope, c.key, "v");
    Result loaded = load(c.scope, c.key);
    if (c.accepted) {
      EXPECT_TRUE(saved.ok) << saved.payload;
      EXPECT_EQ(loaded.payload, "\"v\"");
    } else {
      EXPECT_FALSE(saved.ok);
      EXPECT_EQ(saved.payload, "Invalid storage key");
      EXPECT_FALSE(loaded.ok);
      EXPECT_EQ(loaded.payload, "Invalid storage key");
    }
  }
}

TEST_F(StoreTest, ValueLimitIsExactAndARefusedSaveKeepsTheOldValue) {
  std::string largest(kMaxStoreValueBytes, 'x');
  Result saved = save("s", "big", largest);
  ASSERT_TRUE(saved.ok) << saved.payload;
  Result loaded = load("s", "big");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.payload.size(), kMaxStoreValueBytes + 2);

  ASSERT_TRUE(save("s", "k", "old").ok);
  Result refused = save("s", "k", std::string(kMaxStoreValueBytes + 1, 'y'));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "Stored record is too large");
  EXPECT_EQ(load("s", "k").payload, "\"old\"");
}

TEST_F(StoreTest, UnusableFolderIsRetriedFromScratchOnEveryCommand) {
  // A file where the data folder's parent should be: the folder cannot be created.
  fs::path blocker = fs::path(home_) / "blocked";
  std::ofstream(blocker) << "not a folder";
  ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(load("s", "k").payload, "Local storage unavailable");
    EXPECT_EQ(save("s", "k", "v").payload, "Local storage unavailable");
    // The open comes before the key check.
    EXPECT_EQ(load("", "k").payload, "Local storage unavailable");
  }

  fs::remove(blocker);
  Result saved = save("s", "k", "v");
  ASSERT_TRUE(saved.ok) << saved.payload;
  EXPECT_EQ(load("s", "k").payload, "\"v\"");
  EXPECT_TRUE(fs::exists(blocker / kAppId / "pos.db"));
}

TEST_F(StoreTest, FileThatIsNotADatabaseIsUnavailableUntilReplaced) {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "pos.db") << std::string(4096, 'G');
  EXPECT_EQ(load("s", "k").payload, "Local storage unavailable");
  EXPECT_EQ(save("s", "k", "v").payload, "Local storage unavailable");
  fs::remove(data_dir() / "pos.db");
  ASSERT_TRUE(save("s", "k", "v").ok);
  EXPECT_EQ(load("s", "k").payload, "\"v\"");
}

TEST_F(StoreTest, StoredTextThatIsNotUtf8FailsToLoad) {
  ASSERT_TRUE(save("s", "k", "v").ok);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "pos.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE pos_records SET value=CAST(x'ff41' AS TEXT)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Result r = load("s", "k");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Local storage failed");
  // The connection is still fine for the next command.
  ASSERT_TRUE(save("s", "k", "again").ok);
  EXPECT_EQ(load("s", "k").payload, "\"again\"");
}

TEST_F(StoreTest, ConcurrentCommandsAreAllAnswered) {
  constexpr int kCalls = 64;
  std::vector<std::unique_ptr<Answer>> answers;
  for (int i = 0; i < kCalls; ++i) {
    answers.push_back(std::make_unique<Answer>());
    app_->invoke(
        "store_save",
        Json{{"scope", "s"}, {"key", "k" + std::to_string(i)}, {"value", std::to_string(i)}},
        answers.back()->reply());
  }
  for (auto& a : answers) {
    ASSERT_TRUE(a->wait(std::chrono::seconds(60)));
    EXPECT_TRUE(a->ok()) << a->payload();
  }
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(load("s", "k" + std::to_string(i)).payload, "\"" + std::to_string(i) + "\"");
}

TEST_F(StoreTest, MissingOrMistypedArgumentsAreRefusedBeforeTheStoreOpens) {
  Result r = call("store_save", Json{{"scope", "s"}, {"key", "k"}, {"value", 5}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload,
            "invalid args `value` for command `store_save`: invalid type: integer `5`, expected a "
            "string");
  r = call("store_load", Json{{"scope", "s"}});
  EXPECT_EQ(r.payload,
            "invalid args `key` for command `store_load`: command store_load missing required key "
            "key");
  EXPECT_FALSE(fs::exists(data_dir()));
}

}  // namespace
}  // namespace qm
