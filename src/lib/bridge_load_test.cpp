// What the bridge holds for calls in flight: past its limits further calls are refused at once, so
// a page flooding the host cannot take it down, while a busy page's calls all go through.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/app.h"
#include "lib/test_support.h"

namespace qm {
namespace {

using namespace std::string_literals;
using testing::Answer;

constexpr size_t MiB = size_t{1} << 20;

// A command that holds every call until the gate opens, as a slow disk or network would.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

std::unique_ptr<Application> gated_app(std::shared_ptr<Gate> gate) {
  CommandTable table;
  table.add("hold", [gate](CommandContext&, const Args& args) {
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->open; });
    return Json(args.text_view("value").size());
  });
  AppBuilder builder;
  builder.invoke_handler(std::move(table));
  AppContext ctx;
  ctx.identifier = "com.test.app";
  return builder.build(std::move(ctx));
}

// A call carrying `bytes` of text after its JSON, as the page sends a record or a print job.
std::string call_of(size_t bytes) {
  return "{\"cmd\":\"hold\",\"text\":\"value\"}\0"s + std::string(bytes, 'x');
}

struct Outcome {
  size_t taken = 0;
  size_t refused = 0;
};

// Sends the calls at once, then opens the gate and waits for every answer.
Outcome send_all(Application& app, Gate& gate, const std::vector<const std::string*>& calls) {
  std::vector<std::unique_ptr<Answer>> answers;
  Outcome out;
  for (const std::string* call : calls) {
    answers.push_back(std::make_unique<Answer>());
    app.invoke_bridge_call(*call, answers.back()->reply());
    if (answers.back()->count() == 1) {
      EXPECT_FALSE(answers.back()->ok());
      EXPECT_EQ(answers.back()->payload(), kBridgeBusy);
      ++out.refused;
    }
  }
  gate.release();
  for (auto& a : answers) {
    EXPECT_TRUE(a->wait());
    EXPECT_EQ(a->count(), 1);
  }
  out.taken = calls.size() - out.refused;
  return out;
}

TEST(BridgeLoad, CallsPastTheLimitsAreRefusedAndABusyPageNeverMeetsThem) {
  const std::string small = call_of(100);
  const std::string print_job = call_of(400 * 1024);
  const std::string record = call_of(31 * MiB);
  const std::string oversized = call_of(kBridgeBytesInFlight + MiB);
  struct Case {
    const char* name;
    std::vector<const std::string*> calls;
    Outcome expected;
  };
  const Case cases[] = {
      {"a busy page: outbox writes and print jobs",
       [&] {
         std::vector<const std::string*> v(40, &small);
         v.insert(v.end(), 20, &print_job);
         return v;
       }(),
       {60, 0}},
      {"calls past the count", std::vector<const std::string*>(kBridgeCallsInFlight + 5, &small),
       {kBridgeCallsInFlight, 5}},
      {"records past the bytes", std::vector<const std::string*>(6, &record), {4, 2}},
      {"one call larger than the bytes, alone", {&oversized}, {1, 0}},
      {"one call larger than the bytes, behind another", {&small, &oversized}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    auto app = gated_app(gate);
    Outcome out = send_all(*app, *gate, c.calls);
    EXPECT_EQ(out.taken, c.expected.taken);
    EXPECT_EQ(out.refused, c.expected.refused);
    // Every answer frees its share: the next call is taken again.
    Answer after;
    app->invoke_bridge_call(small, after.reply());
    ASSERT_TRUE(after.wait());
    EXPECT_TRUE(after.ok()) << after.payload();
  }
}

TEST(BridgeLoad, AFloodOfLargeCallsStaysWithinAMemoryCeiling) {
  auto gate = std::make_shared<Gate>();
  auto app = gated_app(gate);
  const std::string call = call_of(MiB);
  ASSERT_TRUE(testing::reset_peak_memory());
  const size_t before = testing::peak_memory();
  Outcome out = send_all(*app, *gate, std::vector<const std::string*>(3000, &call));
  EXPECT_GT(out.refused, 0u);
  EXPECT_LE(out.taken, kBridgeCallsInFlight);
  // Unbounded, the calls would hold 3 GiB. The ceiling leaves room for copies on the way in, the
  // threads' stacks and a sanitizer's quarantine of freed memory.
  EXPECT_LT(testing::peak_memory() - before, 1024 * MiB);
}

}  // namespace
}  // namespace qm
