/*
 * Runs the two updater commands by name through a built application, so argument parsing, handler
 * lookup and state access are tested along with the updater code. Each test builds its own
 * application with an empty Pending slot, then compares the reply text exactly. A changed word in
 * an error message therefore fails here.
 */
#include "app/commands.h"
#include "updater/updater.h"

#include <gtest/gtest.h>

#include "lib/app.h"
#include "lib/test_support.h"

namespace qm {
namespace {

std::pair<bool, std::string> call(Application& app, const std::string& name, const Json& args) {
  testing::Answer answer;
  app.invoke(name, args, answer.reply());
  // The answer must have arrived before ok and payload are read. EXPECT is used because ASSERT
  // cannot return from a non-void function.
  EXPECT_TRUE(answer.wait());
  return {answer.ok(), answer.payload()};
}

std::unique_ptr<Application> make_app() {
  AppContext ctx;
  ctx.package.version = "0.1.0";
  AppBuilder builder;
  // The install_update handler fetches Pending from this managed state.
  builder.manage(std::make_shared<Pending>()).invoke_handler(app_command_table());
  return builder.build(ctx);
}

TEST(Updater, CheckReportsDisabledWithExactlyThreeMembersInOrder) {
  auto app = make_app();
  auto [ok, text] = call(*app, "check_for_update", Json::object());
  ASSERT_TRUE(ok);
  // Comparing serialized text also pins member order and the absence of version and notes.
  EXPECT_EQ(text, R"({"enabled":false,"available":false,"currentVersion":"0.1.0"})");
}

TEST(Updater, InstallRefusals) {
  auto app = make_app();
  const std::string sync =
      "Sync or reconcile every pending sale and register action before installing an update.";
  struct Case {
    Json args;
    std::string error;
  };
  // 3 parses and stops at the pending-writes check; 0 passes it and stops at the empty slot. The
  // rest are refused while the argument is read, so even the string "0" is not converted.
  const Case cases[] = {
      {Json{{"pendingWrites", 3}}, sync},
      {Json{{"pendingWrites", 0}}, "Check for updates first."},
      {Json{{"pendingWrites", 2.5}},
       "invalid args `pendingWrites` for command `install_update`: invalid type: floating point "
       "`2.5`, expected u32"},
      {Json{{"pendingWrites", -1}},
       "invalid args `pendingWrites` for command `install_update`: invalid value: integer `-1`, "
       "expected u32"},
      {Json{{"pendingWrites", "0"}},
       "invalid args `pendingWrites` for command `install_update`: invalid type: string \"0\", "
       "expected u32"},
      {Json::object(),
       "invalid args `pendingWrites` for command `install_update`: command install_update "
       "missing required key pendingWrites"},
  };
  for (const auto& c : cases) {
    auto [ok, text] = call(*app, "install_update", c.args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, c.error) << c.args.dump();
  }
  // Still refused right after a check; the slot stays empty.
  call(*app, "check_for_update", Json::object());
  EXPECT_EQ(call(*app, "install_update", Json{{"pendingWrites", 0}}).second,
            "Check for updates first.");
  EXPECT_FALSE(app->state().get<Pending>().update.has_value());
}

}  // namespace
}  // namespace qm
