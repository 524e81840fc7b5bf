#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/commands.h"
#include "devicekey/devicekey.h"
#include "lib/app.h"
#include "lib/context_thread.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "printer/src/plugin.h"
#include "session/session_state.h"
#include "store/store_state.h"
#include "updater/updater.h"

namespace qm {

int run(int argc, char** argv) {
  // First of all: nothing this process or its web view writes may be readable by others, from the
  // very first start on.
  keep_new_files_private();
#ifdef __GLIBC__
  // The job lists are texts of up to a few MiB, made anew on every sale. Left to itself glibc
  // raises its mapping threshold to the largest block freed, and from then on those texts come
  // from the heap, which a register running for days leaves fragmented and only ever higher. A
  // fixed threshold keeps every large block in a mapping of its own, given back when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
#ifdef QUILLMARCH_TESTING
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    if (std::strcmp(argv[i], "--startup-probe") == 0) options.startup_probe = true;
#endif
  }

  std::optional<AppContext> context = build_on_context_thread(build_app_context);
  if (!context) return 101;

  // One app per data folder, settled before anything opens the store or the saved session. The
  // claim is held until the process exits, so a command still finishing a write keeps the folder.
  static std::optional<InstanceClaim> claim;
  InstanceClaim* instance = nullptr;
  if (auto dir = private_app_data_dir(context->identifier)) {
    instance = &claim.emplace(InstanceClaim::claim(*dir));
    switch (instance->state()) {
      case InstanceClaim::State::kOurs:
        break;
      case InstanceClaim::State::kOtherRaised:
        std::fprintf(stderr, "Quillmarch POS is already open; its window was brought forward.\n");
        return 0;
      case InstanceClaim::State::kOtherRunning:
        std::fprintf(stderr, "Quillmarch POS is already running with this data folder.\n");
        return 1;
      case InstanceClaim::State::kUnavailable: {
        // Without the claim a second process could open the same store and saved session; no
        // start goes on until the file in the way is dealt with.
        std::string text = "Unable to start Quillmarch POS: " + instance->problem();
        std::fprintf(stderr, "%s\n", text.c_str());
        show_startup_failure(instance->problem(), argc, argv);
        return 101;
      }
    }
  }

  AppBuilder builder;
  builder.manage(std::make_shared<Pending>())
      .manage(std::make_shared<SessionState>())
      .manage(std::make_shared<StoreState>())
      .plugin(printer_plugin())
      .plugin(devicekey_plugin(context->identifier))
      .invoke_handler(app_command_table());
  std::unique_ptr<Application> app;
  try {
    app = builder.build(std::move(*context));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unable to start Quillmarch POS: %s\n", e.what());
    return 101;
  }
  std::string error;
  int status = run_platform_shell(*app, options, instance, argc, argv, error);
  if (status == 101) std::fprintf(stderr, "Unable to start Quillmarch POS: %s\n", error.c_str());
  return status;
}

}  // namespace qm
