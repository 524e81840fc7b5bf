/*
 * Runs commands through a whole Application and checks the answers for lookup, argument reading,
 * failures, threading, plugins, the bridge's message format and long text results. A typical test
 * fills a CommandTable, builds an application from it with `make_app`, and collects the result in
 * an Answer, which is waited for because a command may run on another thread. Lambdas capture test
 * locals by reference, so the flags they poll are declared before the application and released
 * before the test ends. The last two tests use ManagedState and Reply directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "lib/json_text.h"
#include "lib/platform_name.h"
#include "lib/runtime.h"
#include "lib/test_support.h"

namespace qm {
namespace {

using testing::Answer;
using namespace std::string_literals;

// Calls a command of `table` and waits for its answer.
std::pair<bool, std::string> call(Application& app, const std::string& name, const Json& args) {
  Answer answer;
  app.invoke(name, args, answer.reply());
  // Not ASSERT_TRUE: that macro returns without a value, and this function has one to return.
  EXPECT_TRUE(answer.wait()) << name << " was never answered";
  return {answer.ok(), answer.payload()};
}

std::unique_ptr<Application> make_app(CommandTable table, std::vector<Plugin> plugins = {}) {
  AppBuilder builder;
  for (auto& p : plugins) builder.plugin(std::move(p));
  builder.invoke_handler(std::move(table));
  return builder.build(AppContext{});
}

// The commands this layer owns; the application's whole table is start-up's.
CommandTable platform_table() {
  CommandTable table;
  register_platform_commands(table);
  return table;
}

TEST(Dispatcher, UnknownAndCaseMismatchedNamesAreNotFound) {
  auto app = make_app(platform_table());
  // Lookup is exact, so case variants miss, as do plugin names when no plugin is installed. The
  // empty name leaves two spaces in the error, one from each side of the name.
  for (const char* name : {"nope", "Platform_Name", "PLATFORM_NAME", "", "plugin:printer|devices",
                           "plugin:nothing|x", "plugin:printer"}) {
    auto [ok, text] = call(*app, name, Json::object());
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, PlatformNameIgnoresArgumentsAndAnswersAtOnce) {
  auto app = make_app(platform_table());
  Answer answer;
  app->invoke("platform_name", Json{{"anything", 1}}, answer.reply());
  // Answered on the calling thread, before invoke returns.
  ASSERT_EQ(answer.count(), 1);
  EXPECT_TRUE(answer.ok());
  EXPECT_EQ(answer.payload(), "\"linux\"");
}

// One command with every argument type, echoing what it read.
CommandTable typed_table() {
  CommandTable t;
  // Required keys are read in a fixed order, so with several bad arguments the first in this list
  // decides the error.
  t.add("typed", [](CommandContext&, const Args& a) {
    Json out = Json::object();
    out["text"] = a.text("text");
    out["port"] = a.port("port");
    out["count"] = a.count("count");
    out["flag"] = a.flag("flag");
    out["json"] = a.json("json");
    auto ot = a.optional_text("optText");
    out["optText"] = ot ? Json(*ot) : Json("absent");
    auto oj = a.optional_json("optJson");
    out["optJson"] = oj ? *oj : Json("absent");
    return out;
  });
  return t;
}

Json good_args() {
  // 4294967295 is the largest u32 and must pass; the null under `json` is a value, and the unknown
  // `extra` must be ignored.
  return Json{{"text", "a"}, {"port", 9100}, {"count", 4294967295ULL}, {"flag", true},
              {"json", nullptr}, {"extra", "ignored"}};
}

TEST(Dispatcher, ReadsEachTypeAndTreatsNullOptionalsAsAbsent) {
  auto app = make_app(typed_table());
  Json args = good_args();
  args["optText"] = nullptr;
  args["optJson"] = nullptr;
  auto [ok, text] = call(*app, "typed", args);
  ASSERT_TRUE(ok) << text;
  // `json` comes back as null while the null optionals come back as absent. The keys are expected
  // in insertion order, so the comparison relies on Json keeping it.
  EXPECT_EQ(text,
            R"({"text":"a","port":9100,"count":4294967295,"flag":true,"json":null,)"
            R"("optText":"absent","optJson":"absent"})");
}

TEST(Dispatcher, ArgumentErrorsNameTheKeyAndCommand) {
  struct Case {
    const char* key;
    Json value;  // null Json with `remove` drops the key
    bool remove;
    const char* reason;
  };
  // Each case spoils one key of otherwise good arguments. The limits are probed just outside:
  // 4294967296 is one more than u32 holds, and -1 is below zero. A wrong kind of number, 2.5, is a
  // type error, not a value error.
  const Case cases[] = {
      {"text", nullptr, true, "command typed missing required key text"},
      {"text", nullptr, false, "invalid type: null, expected a string"},
      {"text", 5, false, "invalid type: integer `5`, expected a string"},
      {"port", 70000, false, "invalid value: integer `70000`, expected u16"},
      {"port", -1, false, "invalid value: integer `-1`, expected u16"},
      {"count", 2.5, false, "invalid type: floating point `2.5`, expected u32"},
      {"count", -1, false, "invalid value: integer `-1`, expected u32"},
      {"count", "0", false, "invalid type: string \"0\", expected u32"},
      {"count", 4294967296ULL, false, "invalid value: integer `4294967296`, expected u32"},
      {"flag", "true", false, "invalid type: string \"true\", expected a boolean"},
      {"json", nullptr, true, "command typed missing required key json"},
  };
  auto app = make_app(typed_table());
  for (const auto& c : cases) {
    Json args = good_args();
    if (c.remove) args.erase(c.key);
    else args[c.key] = c.value;
    auto [ok, text] = call(*app, "typed", args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, std::string("invalid args `") + c.key + "` for command `typed`: " + c.reason);
  }
}

TEST(Dispatcher, ThrowingCommandIsAnsweredOnceWithAnError) {
  CommandTable t;
  // Not a CommandError, so its text is internal and must be replaced by the general failure
  // message.
  t.add("boom", [](CommandContext&, const Args&) -> Json { throw std::runtime_error("secret cause"); });
  t.add("refuse", [](CommandContext&, const Args&) -> Json { throw CommandError("No."); });
  auto app = make_app(std::move(t));
  auto [ok1, text1] = call(*app, "boom", Json::object());
  EXPECT_FALSE(ok1);
  EXPECT_EQ(text1.find("secret"), std::string::npos);
  auto [ok2, text2] = call(*app, "refuse", Json::object());
  EXPECT_FALSE(ok2);
  EXPECT_EQ(text2, "No.");
}

TEST(Dispatcher, SlowCommandsDoNotDelayOthers) {
  // Holds the stuck commands in their loop until the quick ones have been checked.
  std::atomic<bool> release{false};
  CommandTable t;
  t.add("stuck", [&](CommandContext&, const Args&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Json(nullptr);
  });
  t.add("quick", [](CommandContext&, const Args&) { return Json(1); });
  auto app = make_app(std::move(t));
  // Twenty calls blocked at once would use up a fixed pool of that size or smaller, and the fifty
  // quick ones behind them would never finish.
  std::vector<Answer> stuck(20);
  for (auto& a : stuck) app->invoke("stuck", Json::object(), a.reply());
  std::vector<Answer> quick(50);
  for (auto& a : quick) app->invoke("quick", Json::object(), a.reply());
  for (auto& a : quick) ASSERT_TRUE(a.wait());
  // Still unanswered, which shows that the quick answers did not wait for these.
  for (auto& a : stuck) EXPECT_EQ(a.count(), 0);
  release = true;
  for (auto& a : stuck) ASSERT_TRUE(a.wait());
  for (auto& a : stuck) EXPECT_EQ(a.count(), 1);
}

TEST(Dispatcher, PluginCommandsAreRoutedByPrefixAndSetUpRunsAtBuild) {
  struct Counter {
    int value = 7;
  };
  Plugin plugin;
  plugin.name = "printer";
  // Runs during `build`, before the test makes a call, so the command can count on finding a
  // Counter in the state.
  plugin.setup = [](ManagedState& s) { s.manage(std::make_shared<Counter>()); };
  plugin.commands.add("devices", [](CommandContext& ctx, const Args&) {
    return Json(ctx.state.get<Counter>().value);
  });
  std::vector<Plugin> plugins;
  plugins.push_back(std::move(plugin));
  auto app = make_app(CommandTable{}, std::move(plugins));
  // The part before the bar picks the plugin, and the part after it names the command in that
  // plugin's table.
  auto [ok, text] = call(*app, "plugin:printer|devices", Json::object());
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "7");
  auto [ok2, text2] = call(*app, "plugin:printer|connect", Json::object());
  EXPECT_FALSE(ok2);
  EXPECT_EQ(text2, "Command plugin:printer|connect not found");
  // Without the prefix the plugin's command is not reachable; the prefix is what keeps plugin and
  // application names apart.
  auto [ok3, text3] = call(*app, "devices", Json::object());
  EXPECT_FALSE(ok3);
}

TEST(Dispatcher, BadArgumentTextIsRejected) {
  auto app = make_app(typed_table());
  Answer answer;
  app->invoke_text("typed", "{not json", answer.reply());
  ASSERT_TRUE(answer.wait());
  EXPECT_FALSE(answer.ok());
}

TEST(Dispatcher, ArgumentsNestedTooDeepAreRefusedLikeUnreadableOnesAndTheNextCallWorks) {
  CommandTable t;
  t.add("echo", [](CommandContext&, const Args& args) { return args.json("value"); });
  auto app = make_app(std::move(t));
  // The object is one level and the arrays make up the rest: nested(3) is {"value":[[]]}. So
  // nested(kMaxJsonDepth) sits exactly on the limit.
  auto nested = [](size_t depth) {
    return "{\"value\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  const std::string unreadable =
      "invalid args for command `echo`: the arguments are not valid JSON";
  const std::string malformed = "The bridge received a malformed call.";
  // A bridge call wraps the arguments in one more object, so there they may be only kMaxJsonDepth
  // - 1 deep. The echoed value loses the wrapping objects, one level through `invoke_text` and two
  // through the bridge, which gives the bracket counts expected below. The last case shows that
  // the application still answers after the refusals.
  struct Case {
    bool bridge;
    std::string text;
    bool ok;
    std::string payload;
  } cases[] = {
      {false, nested(100'000), false, unreadable},
      {false, nested(kMaxJsonDepth + 1), false, unreadable},
      {false, nested(kMaxJsonDepth), true, std::string(kMaxJsonDepth - 1, '[') +
                                               std::string(kMaxJsonDepth - 1, ']')},
      {true, "{\"cmd\":\"echo\",\"args\":" + nested(100'000) + "}", false, malformed},
      {true, "{\"cmd\":\"echo\",\"args\":" + nested(kMaxJsonDepth - 1) + "}", true,
       std::string(kMaxJsonDepth - 2, '[') + std::string(kMaxJsonDepth - 2, ']')},
      {true, "{\"cmd\":\"echo\",\"args\":" + nested(kMaxJsonDepth) + "}", false, malformed},
      {true, "{\"cmd\":\"echo\",\"args\":{\"value\":\"next\"}}", true, "\"next\""},
  };
  for (const auto& c : cases) {
    Answer answer;
    if (c.bridge)
      app->invoke_bridge_call(c.text, answer.reply());
    else
      app->invoke_text("echo", c.text, answer.reply());
    ASSERT_TRUE(answer.wait());
    EXPECT_EQ(answer.ok(), c.ok) << c.text.substr(0, 60);
    EXPECT_EQ(answer.payload(), c.payload) << c.text.substr(0, 60);
  }
}

// The JSON library would skip a leading byte-order mark and stop at a NUL; arguments or a call
// spoilt so are refused like any unreadable text, and the command never runs.
TEST(Dispatcher, ArgumentsOrCallsWithAByteOrderMarkOrANulAreRefused) {
  // Counts entries into the command, since a refusal text alone would not show that it never ran.
  std::atomic<int> runs{0};
  CommandTable t;
  t.add("echo", [&](CommandContext&, const Args& args) {
    ++runs;
    return args.json("value");
  });
  auto app = make_app(std::move(t));
  auto refused_with = [](const Answer& answer, const std::string& text, const std::string& error) {
    EXPECT_FALSE(answer.ok()) << ::testing::PrintToString(text);
    EXPECT_EQ(answer.payload(), error) << ::testing::PrintToString(text);
  };
  for (const std::string& args : testing::with_stray_json_bytes(R"({"value":"v"})")) {
    Answer answer;
    app->invoke_text("echo", args, answer.reply());
    ASSERT_TRUE(answer.wait());
    refused_with(answer, args, "invalid args for command `echo`: the arguments are not valid JSON");
  }
  for (const std::string& call :
       testing::with_stray_json_bytes(R"({"cmd":"echo","args":{"value":"v"}})")) {
    Answer answer;
    app->invoke_bridge_call(call, answer.reply());
    ASSERT_TRUE(answer.wait());
    refused_with(answer, call, "The bridge received a malformed call.");
  }
  EXPECT_EQ(runs.load(), 0);
  // The unspoilt text is accepted afterwards, so the refusals above came from the added bytes.
  Answer whole;
  app->invoke_text("echo", R"({"value":"v"})", whole.reply());
  ASSERT_TRUE(whole.wait());
  EXPECT_EQ(whole.payload(), "\"v\"");
}

// A long text argument may follow the call's JSON after a NUL; it is taken as it is, and every
// way the two parts can disagree is refused as a malformed call.
TEST(Dispatcher, BridgeCallsCarryALongTextAfterTheirJsonUnparsed) {
  CommandTable t;
  t.add("echo", [](CommandContext&, const Args& args) {
    // Returns both values, so a case shows where the text landed and that other arguments
    // survived; "-" marks a missing `other`.
    return Json::array({args.text("value"), args.optional_text("other").value_or("-")});
  });
  auto app = make_app(std::move(t));
  const std::string malformed = "The bridge received a malformed call.";
  // As JSON this would exceed the depth limit once inside the call's object, yet as trailing text
  // it must pass.
  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  // The s suffix keeps the NUL bytes, where a plain literal would be cut at the first one. An
  // empty text is still a text, so it gives "", and `args` may be left out. Refused are a named
  // key without text, text without a named key, a key that is not a string or is already in
  // `args`, `args` that is not an object, text that is not UTF-8, and JSON that is cut short, too
  // deep or empty.
  struct Case {
    std::string message;
    bool ok;
    std::string payload;
  } cases[] = {
      // The text is never parsed: brackets, quotes, a NUL and Arabic arrive unchanged.
      {"{\"cmd\":\"echo\",\"args\":{\"other\":\"o\"},\"text\":\"value\"}\0"s + deep + "\"\0قهوة"s,
       true, Json::array({deep + "\"\0قهوة"s, "o"}).dump()},
      {"{\"cmd\":\"echo\",\"args\":{},\"text\":\"value\"}\0"s, true, "[\"\",\"-\"]"},
      {"{\"cmd\":\"echo\",\"text\":\"value\"}\0x"s, true, "[\"x\",\"-\"]"},
      // Without the text the old form still works.
      {"{\"cmd\":\"echo\",\"args\":{\"value\":\"v\"}}", true, "[\"v\",\"-\"]"},
      {"{\"cmd\":\"echo\",\"args\":{},\"text\":\"value\"}", false, malformed},
      {"{\"cmd\":\"echo\",\"args\":{\"value\":\"v\"}}\0x"s, false, malformed},
      {"{\"cmd\":\"echo\",\"args\":{},\"text\":7}\0x"s, false, malformed},
      {"{\"cmd\":\"echo\",\"args\":{\"value\":\"v\"},\"text\":\"value\"}\0x"s, false, malformed},
      {"{\"cmd\":\"echo\",\"args\":[],\"text\":\"value\"}\0x"s, false, malformed},
      {"{\"cmd\":\"echo\",\"args\":{},\"text\":\"value\"}\0\xff\xfe"s, false, malformed},
      {"{\"cmd\":\"echo\",\"args\":{},\"text\":\"value\"\0x"s, false, malformed},
      {"{\"cmd\":\"echo\",\"args\":{\"other\":" + deep + "},\"text\":\"value\"}\0x"s, false,
       malformed},
      {"\0{\"cmd\":\"echo\"}"s, false, malformed},
  };
  for (const auto& c : cases) {
    Answer answer;
    app->invoke_bridge_call(c.message, answer.reply());
    ASSERT_TRUE(answer.wait());
    EXPECT_EQ(answer.ok(), c.ok) << c.message.substr(0, 60);
    EXPECT_EQ(answer.payload(), c.payload) << c.message.substr(0, 60);
  }
}

// A long text result goes to a channel that carries text as it is; a short one, one that is not
// UTF-8, or a reply without such a channel is answered as JSON, as before.
TEST(Dispatcher, LongTextResultsAreHandedOverUnescapedWhereTheChannelTakesThem) {
  // 18 bytes, doubled nine times to 9216, the first such size past 8192. It holds quotes, a
  // newline and a NUL, which JSON has to escape, so the two forms of answer differ.
  std::string long_text = "\"quoted\"\n\0قهوة"s;
  while (long_text.size() < kLongTextAnswer) long_text += long_text;
  // 9217 bytes: long enough for `resolve_text`, which must then turn back to JSON because 0xff is
  // not UTF-8.
  std::string bad = long_text + "\xff";
  CommandTable t;
  t.add("give", [&](CommandContext&, const Args& args) {
    std::string which = args.text("which");
    return Json(which == "long" ? long_text : which == "bad" ? bad : "short");
  });
  auto app = make_app(std::move(t));
  struct Case {
    std::string which;
    bool channel;
    bool as_text;
    std::string payload;
  } cases[] = {
      {"long", true, true, long_text},
      {"long", false, false, Json(long_text).dump()},
      {"short", true, false, "\"short\""},
      {"bad", true, false, Json(bad).dump(-1, ' ', false, Json::error_handler_t::replace)},
  };
  for (const auto& c : cases) {
    Answer answer;
    app->invoke("give", Json{{"which", c.which}}, answer.reply(c.channel));
    ASSERT_TRUE(answer.wait());
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.as_text(), c.as_text) << c.which;
    EXPECT_EQ(answer.payload(), c.payload) << c.which;
  }
}

TEST(Dispatcher, ACommandWhoseThreadCannotStartIsAnsweredWithAnError) {
  CommandTable t;
  std::atomic<bool> release{false};
  t.add("wait", [&](CommandContext&, const Args&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Json("done");
  });
  t.add("quick", [](CommandContext&, const Args&) { return Json("quick"); });
  auto app = make_app(std::move(t));
  // Through the bridge the call is not read yet, so its name is not known when it is refused.
  struct Case {
    bool bridge;
    const char* refusal;
  } cases[] = {
      {false, "The command wait could not be started. Try again."},
      {true, "The command could not be started. Try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bridge ? "bridge" : "invoke");
    // Left true by the case before, which would let these commands finish at once.
    release = false;
    // Calls that block keep going to idle workers (left by earlier tests, perhaps) until one
    // needs a thread of its own, which will not start; that call is refused before it returns.
    fail_thread_starts_for_testing(true);
    std::vector<std::unique_ptr<Answer>> waiting;
    std::unique_ptr<Answer> refused;
    // The bound ends the loop if no start is ever refused, so the test fails instead of running
    // on.
    for (int i = 0; i < 1000 && !refused; ++i) {
      auto answer = std::make_unique<Answer>();
      if (c.bridge)
        app->invoke_bridge_call("{\"cmd\":\"wait\",\"args\":{}}", answer->reply());
      else
        app->invoke("wait", Json::object(), answer->reply());
      // No waiting command can finish while `release` is false, so an answer at this point can
      // only be the refusal.
      if (answer->count() > 0)
        refused = std::move(answer);
      else
        waiting.push_back(std::move(answer));
    }
    // Restored before the first assertion, which may leave the test and would otherwise let later
    // tests inherit the failure.
    fail_thread_starts_for_testing(false);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->payload(), c.refusal);
    release = true;
    for (auto& answer : waiting) {
      ASSERT_TRUE(answer->wait());
      EXPECT_EQ(answer->payload(), "\"done\"");
    }
    EXPECT_EQ(call(*app, "quick", Json::object()), std::make_pair(true, std::string("\"quick\"")));
  }
}

TEST(Dispatcher, ResultWithInvalidUtf8IsStillAnswered) {
  CommandTable t;
  t.add("bad_text", [](CommandContext&, const Args&) { return Json(std::string("a\xff")); });
  auto app = make_app(std::move(t));
  auto [ok, text] = call(*app, "bad_text", Json::object());
  EXPECT_TRUE(ok);
  // The stray byte becomes U+FFFD, EF BF BD in UTF-8, and the call still succeeds.
  EXPECT_EQ(text, "\"a\xEF\xBF\xBD\"");
}

TEST(ManagedStateTest, EachTypeRegistersOnce) {
  ManagedState state;
  state.manage(std::make_shared<int>(1));
  // Refused because an int is already held; the next check shows the first value was kept.
  EXPECT_THROW(state.manage(std::make_shared<int>(2)), std::logic_error);
  EXPECT_EQ(state.get<int>(), 1);
  EXPECT_THROW(state.get<double>(), std::logic_error);
}

TEST(ReplyTest, DroppedReplyRejectsSoNoCallHangs) {
  Answer answer;
  { Reply r = answer.reply(); }
  ASSERT_TRUE(answer.wait());
  EXPECT_FALSE(answer.ok());
  // `reject` finds the flag already set by `resolve` and returns, so one reply gives one answer.
  Reply r = answer.reply();
  r.resolve(1);
  r.reject("again");
}

}  // namespace
}  // namespace qm
