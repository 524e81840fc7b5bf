/*
 * Checks the helper's thread and stack from inside the builder, and its empty answer and error
 * text when the builder throws.
 */
#include "lib/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace qm {
namespace {

TEST(ContextThread, BuildsOnAnEightMebibyteStackAndJoins) {
  size_t stack = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  auto context = build_on_context_thread([&] {
    pthread_attr_t attr;
    // Asks for the running thread's actual attributes, not the defaults; the call fills in `attr`,
    // which is then destroyed.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    AppContext ctx;
    ctx.identifier = "built";
    return ctx;
  });
  ASSERT_TRUE(context);
  EXPECT_EQ(context->identifier, "built");
  EXPECT_TRUE(other_thread);
  // The size must match exactly: 8388608 bytes.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, AFailingBuilderAnswersNothing) {
  ::testing::internal::CaptureStderr();
  auto context = build_on_context_thread([]() -> AppContext { throw std::runtime_error("x"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(context);
  EXPECT_EQ(err, "the generated application context failed during its creation\n");
}

}  // namespace
}  // namespace qm
