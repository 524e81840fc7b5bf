/*
 * Runs a builder function on a separate thread and waits for it. The job lives on the caller's
 * stack and is written by the worker, and the join comes before the result is read, so no lock is
 * needed.
 */
#include "lib/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

namespace qm {
namespace {

struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> context;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = (*job->build)();
  } catch (...) {
    // An exception leaving a thread's start function would end the process, so failure is passed
    // on as an empty context.
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

std::optional<AppContext> build_on_context_thread(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return std::nullopt;
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    return std::nullopt;
  }
  return std::move(job.context);
}

}  // namespace qm
