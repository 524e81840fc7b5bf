/*
 * Drives the printer plugin through a whole application instead of calling its handlers directly.
 * Each case builds an app holding just this plugin, and the command cases then invoke commands by
 * their full "plugin:printer|" name and compare the success flag together with the payload text.
 * The expected strings are exact, so rewording a refusal or an argument error breaks them.
 */
#include "printer/src/plugin.h"

#include <gtest/gtest.h>

#include "lib/app.h"
#include "lib/test_support.h"

namespace qm {
namespace {

std::pair<bool, std::string> call(Application& app, const std::string& name, const Json& args) {
  testing::Answer answer;
  app.invoke(name, args, answer.reply());
  // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void.
  EXPECT_TRUE(answer.wait()) << name << " was never answered";
  return {answer.ok(), answer.payload()};
}

std::unique_ptr<Application> make_app() {
  AppBuilder builder;
  builder.plugin(printer_plugin());
  return builder.build(AppContext{});
}

TEST(PrinterPlugin, SetUpRegistersItsState) {
  auto app = make_app();
  EXPECT_TRUE(app->state().has<Printer>());
}

TEST(PrinterPlugin, ListsNoDevicesWhateverTheTransport) {
  auto app = make_app();
  for (const char* transport : {"USB", "BLUETOOTH", "SERIAL", ""})
    EXPECT_EQ(call(*app, "plugin:printer|devices", Json{{"transport", transport}}),
              std::make_pair(true, std::string("[]")))
        << transport;
}

TEST(PrinterPlugin, ConnectAndSendAlwaysRefuse) {
  auto app = make_app();
  const auto refusal = std::make_pair(false, std::string(kDesktopPrinterRefusal));
  // The pair above is built from the constant, so it would follow an edit to it; this literal pins
  // the wording itself.
  EXPECT_EQ(refusal.second, "Use installed system printers or local-network printing on desktop");
  EXPECT_EQ(call(*app, "plugin:printer|connect", Json{{"transport", "USB"}, {"address", "x"}}),
            refusal);
  // The payload is read as text and never decoded, so malformed base64 gets the same refusal as a
  // good job.
  EXPECT_EQ(call(*app, "plugin:printer|send",
                 Json{{"transport", "BLUETOOTH"}, {"address", "AA:BB"}, {"payload", "not base64"}}),
            refusal);
}

TEST(PrinterPlugin, ArgumentsAndNamesAreCheckedByTheFramework) {
  auto app = make_app();
  EXPECT_EQ(call(*app, "plugin:printer|devices", Json::object()),
            std::make_pair(false, std::string("invalid args `transport` for command `devices`: "
                                              "command devices missing required key transport")));
  // `payload` is missing too, but `send` reads `address` before it, so the wrong type is what gets
  // reported.
  EXPECT_EQ(call(*app, "plugin:printer|send", Json{{"transport", "USB"}, {"address", 7}}),
            std::make_pair(false, std::string("invalid args `address` for command `send`: invalid "
                                              "type: integer `7`, expected a string")));
  // An unknown name, a name in the wrong case and an empty name after the bar.
  for (const char* name : {"plugin:printer|print", "plugin:printer|Devices", "plugin:printer|"})
    EXPECT_EQ(call(*app, name, Json{{"transport", "USB"}}),
              std::make_pair(false, std::string("Command ") + name + " not found"));
}

}  // namespace
}  // namespace qm
