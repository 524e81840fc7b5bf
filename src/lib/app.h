#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context.h"
#include "lib/plugin.h"

namespace qm {

// What the bridge holds for calls the page has made and that are not answered yet. A call past
// either limit is refused at once, so a page caught in a loop cannot make the host hold more; the
// first call in flight is always taken when it is within the limits of one call. A busy page has a
// few dozen calls of at most a few MiB in flight; four whole records of the store's largest size
// fit at once. The bytes count the calls' text; what reading their JSON builds is counted apart,
// as `json_tree_cost` finds it, since a small text may build a large tree.
inline constexpr size_t kBridgeCallsInFlight = 256;
inline constexpr size_t kBridgeBytesInFlight = size_t{128} << 20;
inline constexpr size_t kBridgeTreeBytesInFlight = size_t{256} << 20;
inline constexpr const char* kBridgeBusy =
    "Too many commands are waiting for an answer. Wait a moment, then try again.";
// The largest call: a stored record of the store's largest size with its name and envelope.
inline constexpr size_t kBridgeCallBytes = (size_t{32} << 20) + (size_t{1} << 20);
// The most reading one call's JSON may build (`json_tree_cost`): a fixed multiple of the largest
// call. Real calls are records and print jobs carried as text, and request bodies of a few MiB at
// most; only a call made to flood the host gets near it.
inline constexpr size_t kBridgeCallTreeBytes = 4 * kBridgeCallBytes;

// The running application without its window: state, plugins and the command handler. The
// platform shell owns one and hands every call from the page to `invoke`.
class Application {
 public:
  Application(AppContext context, ManagedState&& state, std::vector<Plugin> plugins,
              CommandTable commands);

  // Routes one call: "plugin:<name>|<command>" to that plugin, anything else to the application
  // commands. Unknown names are rejected with "Command <name> not found". Never blocks.
  // `here`: run the command on the calling thread, which is a task's own, instead of starting one.
  void invoke(const std::string& name, Json args, const Reply& reply, bool here = false);
  // As `invoke`, with the arguments as JSON text.
  void invoke_text(const std::string& name, const std::string& args_json, const Reply& reply);
  // One call as the page's bridge sends it: JSON text {"cmd": name, "args": {...}}, or that JSON
  // with "text": "<argument name>" followed by a NUL and the argument's text, taken unparsed.
  // A call that is neither, or that is larger than one call may be, is refused with
  // kMalformedBridgeCall; one past what the calls in flight may hold with `kBridgeBusy`. Only the
  // size is looked at here: the JSON is read on the call's own thread, never on the caller's.
  // `owner` keeps `message` alive until the call no longer needs it.
  void invoke_bridge_call(std::string_view message, std::shared_ptr<const void> owner,
                          const Reply& reply);
  void invoke_bridge_call(std::string message, const Reply& reply);
  static constexpr const char* kMalformedBridgeCall = "The bridge received a malformed call.";

  const AppContext& context() const { return context_; }
  ManagedState& state() { return state_; }

 private:
  AppContext context_;
  ManagedState state_;
  std::vector<Plugin> plugins_;
  CommandTable commands_;

  struct BridgeLoad {
    std::mutex mutex;
    size_t calls = 0;
    size_t bytes = 0;
    size_t tree = 0;
  };
  // Shared with the replies in flight, which may be answered after the application is gone.
  std::shared_ptr<BridgeLoad> bridge_load_ = std::make_shared<BridgeLoad>();
  // Reads an admitted call and runs it, on the call's own thread. `tree` receives what reading
  // the call's JSON is counted for, given back with the rest when the call is answered.
  void read_bridge_call(std::string_view message, std::shared_ptr<const void> owner,
                        std::shared_ptr<size_t> tree, const Reply& reply);
};

// Assembles the application in start-up order: managed state, then plugins (their set-up hooks
// run when the application is built), then the command handler.
class AppBuilder {
 public:
  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_.manage(std::move(value));
    return *this;
  }
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& invoke_handler(CommandTable commands);
  std::unique_ptr<Application> build(AppContext context);

 private:
  ManagedState state_;
  std::vector<Plugin> plugins_;
  CommandTable commands_;
};

struct RunOptions {
  bool automation = false;     // allow WebDriver to drive the window (test builds only)
  bool startup_probe = false;  // print when the page's first script has run, then quit (benchmarks)
};

// Start-up: builds the context on its own 8 MiB thread, registers the managed state, the plugins
// and the dispatcher, then runs the window's event loop. Returns the process exit status.
int run(int argc, char** argv);

}  // namespace qm
