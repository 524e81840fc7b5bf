#include "printer/src/plugin.h"

#include "lib/runtime.h"

namespace qm {

namespace {

[[noreturn]] void refuse() {
  throw CommandError(std::string(kDesktopPrinterRefusal));
}

CommandTable printer_commands() {
  CommandTable commands;
  // The arguments are read so a missing or non-text one is refused as for any command; their
  // values change nothing here.
  commands.add("devices", [](CommandContext& ctx, const Args& args) {
    (void)args.text("transport");
    (void)ctx.state.get<Printer>();
    return run_blocking([] { return Json::array(); });
  });
  commands.add("connect", [](CommandContext& ctx, const Args& args) -> Json {
    (void)args.text("transport");
    (void)args.text("address");
    (void)ctx.state.get<Printer>();
    return run_blocking([]() -> Json { refuse(); });
  });
  commands.add("send", [](CommandContext& ctx, const Args& args) -> Json {
    (void)args.text("transport");
    (void)args.text("address");
    (void)args.text("payload");
    (void)ctx.state.get<Printer>();
    return run_blocking([]() -> Json { refuse(); });
  });
  return commands;
}

}  // namespace

Plugin printer_plugin() {
  Plugin plugin;
  plugin.name = "printer";
  plugin.commands = printer_commands();
  plugin.setup = [](ManagedState& state) { state.manage(std::make_shared<Printer>()); };
  return plugin;
}

}  // namespace qm
