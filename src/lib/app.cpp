#include "lib/app.h"

#include <algorithm>

#include "lib/json_cost.h"
#include "lib/json_text.h"
#include "lib/runtime.h"
#include "lib/utf8.h"


namespace qm {

Application::Application(AppContext context, ManagedState&& state, std::vector<Plugin> plugins,
                         CommandTable commands)
    : context_(std::move(context)), plugins_(std::move(plugins)), commands_(std::move(commands)) {
  // ManagedState holds a mutex and cannot move; take over its values by swapping the maps.
  state_.adopt(std::move(state));
}

void Application::invoke(const std::string& name, Json args, const Reply& reply, bool here) {
  static constexpr std::string_view kPluginPrefix = "plugin:";
  if (name.rfind(kPluginPrefix, 0) == 0) {
    auto bar = name.find('|', kPluginPrefix.size());
    if (bar != std::string::npos) {
      std::string plugin = name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
      std::string command = name.substr(bar + 1);
      for (const auto& p : plugins_)
        // Taken by the plugin that knows the command; left as it was by the others.
        if (p.name == plugin &&
            dispatch(p.commands, context_, state_, command, std::move(args), reply, here))
          return;
    }
    reply.reject(command_not_found(name));
    return;
  }
  if (!dispatch(commands_, context_, state_, name, std::move(args), reply, here))
    reply.reject(command_not_found(name));
}

void Application::invoke_text(const std::string& name, const std::string& args_json,
                              const Reply& reply) {
  Json args = parse_json_text(args_json);
  if (args.is_discarded()) {
    reply.reject("invalid args for command `" + name + "`: the arguments are not valid JSON");
    return;
  }
  invoke(name, std::move(args), reply);
}

void Application::invoke_bridge_call(std::string message, const Reply& reply) {
  auto owned = std::make_shared<const std::string>(std::move(message));
  std::string_view text = *owned;
  invoke_bridge_call(text, std::move(owned), reply);
}

void Application::invoke_bridge_call(std::string_view message, std::shared_ptr<const void> owner,
                                     const Reply& reply) {
  if (message.size() > kBridgeCallBytes) {
    reply.reject(kMalformedBridgeCall);
    return;
  }
  {
    std::lock_guard lock(bridge_load_->mutex);
    BridgeLoad& load = *bridge_load_;
    if (load.calls > 0 && (load.calls >= kBridgeCallsInFlight ||
                           message.size() > kBridgeBytesInFlight - std::min(load.bytes,
                                                                            kBridgeBytesInFlight))) {
      reply.reject(kBridgeBusy);
      return;
    }
    ++load.calls;
    load.bytes += message.size();
  }
  // Everything the call was counted for is given back when it is answered.
  auto tree = std::make_shared<size_t>(0);
  reply.on_answered([load = bridge_load_, size = message.size(), tree] {
    std::lock_guard lock(load->mutex);
    --load->calls;
    load->bytes -= size;
    load->tree -= *tree;
  });
  // Reading a call of many MiB takes a while: it happens on the call's own thread, which then runs
  // the command, so the window never waits for it.
  bool started = spawn_task([this, message, owner = std::move(owner), tree, reply]() mutable {
    read_bridge_call(message, std::move(owner), std::move(tree), reply);
  });
  if (!started) reply.reject("The command could not be started. Try again.");
}

void Application::read_bridge_call(std::string_view message, std::shared_ptr<const void> owner,
                                   std::shared_ptr<size_t> tree, const Reply& reply) {
  static constexpr const char* kMalformed = kMalformedBridgeCall;
  // A long text argument may follow the call's JSON after a NUL (which JSON text never holds);
  // the call then names it under "text". It is taken as it is, never parsed.
  size_t end = message.find('\0');
  std::string_view call_json = message.substr(0, end);
  // What reading the JSON would build is known, and counted, before any of it is built.
  size_t cost = json_tree_cost(call_json);
  if (cost > kBridgeCallTreeBytes) {
    reply.reject(kMalformed);
    return;
  }
  bool room;
  {
    std::lock_guard lock(bridge_load_->mutex);
    BridgeLoad& load = *bridge_load_;
    room = load.calls == 1 ||
           cost <= kBridgeTreeBytesInFlight - std::min(load.tree, kBridgeTreeBytesInFlight);
    if (room) {
      load.tree += cost;
      *tree = cost;
    }
  }
  // Answered outside the lock: the answer gives back the call's share under it.
  if (!room) {
    reply.reject(kBridgeBusy);
    return;
  }
  std::string name;
  Json args;
  {
    Json call = parse_json_text(call_json);
    if (call.is_discarded() || !call.is_object() || !call.contains("cmd") ||
        !call["cmd"].is_string()) {
      reply.reject(kMalformed);
      return;
    }
    args = call.contains("args") ? std::move(call["args"]) : Json::object();
    auto named = call.find("text");
    if (end != std::string_view::npos || named != call.end()) {
      if (end == std::string_view::npos || named == call.end() || !named->is_string() ||
          !args.is_object() || args.contains(named->get_ref<const std::string&>())) {
        reply.reject(kMalformed);
        return;
      }
      std::string_view text = message.substr(end + 1);
      if (!is_valid_utf8(text)) {
        reply.reject(kMalformed);
        return;
      }
      args[named->get_ref<const std::string&>()] = std::string(text);
    }
    name = std::move(call["cmd"].get_ref<std::string&>());
  }
  // Everything the command needs is in its arguments now: the text is let go before it runs.
  owner.reset();
  invoke(name, std::move(args), reply, true);
}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandTable commands) {
  commands_ = std::move(commands);
  return *this;
}

std::unique_ptr<Application> AppBuilder::build(AppContext context) {
  for (auto& p : plugins_)
    if (p.setup) p.setup(state_);
  return std::make_unique<Application>(std::move(context), std::move(state_), std::move(plugins_),
                                       std::move(commands_));
}

}  // namespace qm
