#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "devicekey/devicekey.h"
#include "lib/app.h"
#include "platform/shell.h"
#include "printer/src/plugin.h"
#include "session/session_state.h"
#include "store/store_state.h"
#include "updater/updater.h"

namespace qm {

namespace {

struct ContextThread {
  std::optional<AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextThread*>(arg);
  try {
    job->context = build_app_context();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, whatever the main thread's
// stack is, and the thread exists only while it is built.
std::optional<AppContext> build_context_on_thread() {
  ContextThread job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return std::nullopt;
  }
  pthread_setname_np(thread, "qm-app-context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    return std::nullopt;
  }
  return std::move(job.context);
}

}  // namespace

int run(int argc, char** argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
#ifdef QUILLMARCH_TESTING
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
#endif
  }

  std::optional<AppContext> context = build_context_on_thread();
  if (!context) return 101;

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
  int status = run_platform_shell(*app, options, argc, argv, error);
  if (status == 101) std::fprintf(stderr, "Unable to start Quillmarch POS: %s\n", error.c_str());
  return status;
}

}  // namespace qm
