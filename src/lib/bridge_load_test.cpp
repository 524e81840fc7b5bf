// What the bridge holds for calls in flight: past its limits further calls are refused at once, so
// a page flooding the host cannot take it down, while a busy page's calls all go through.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <chrono>
#include <condition_variable>
#include <optional>
#include <ostream>
#include <thread>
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

// AddressSanitizer keeps freed memory in quarantine and pads every block, so a ceiling measured
// without it is loosened under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSanitizerMemoryFactor = 2;
#else
constexpr size_t kSanitizerMemoryFactor = 1;
#endif

// A command that holds every call until the gate opens, as a slow disk or network would.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  size_t arrived = 0;  // calls that reached the command
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

std::unique_ptr<Application> gated_app(std::shared_ptr<Gate> gate) {
  CommandTable table;
  table.add("hold", [gate](CommandContext&, const Args&) {
    std::unique_lock lock(gate->mutex);
    ++gate->arrived;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    return Json(true);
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

// A call whose JSON holds `bytes` of `item`s in a list, as a request body does.
std::string json_call_of(size_t bytes, const std::string& item) {
  std::string call = "{\"cmd\":\"hold\",\"args\":{\"body\":[";
  call.reserve(bytes + item.size() + 4);
  while (call.size() + item.size() + 4 <= bytes) call.append(item).append(",");
  call.append(item).append("]}}");
  return call;
}

const std::string kEmptyObject = "{}";
const std::string kSaleLine = R"({"sku":"A-0001","name":"قهوة","qty":1,"price":"12.50"})";

struct Outcome {
  size_t taken = 0;
  size_t busy = 0;       // refused while the calls in flight hold too much
  size_t malformed = 0;  // refused as larger than one call may be
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{taken " << o.taken << ", busy " << o.busy << ", malformed " << o.malformed << "}";
}

// Sends the calls at once and waits until each has reached the command or been refused; then
// opens the gate and waits for every answer.
Outcome send_all(Application& app, Gate& gate, const std::vector<const std::string*>& calls) {
  std::vector<std::unique_ptr<Answer>> answers;
  for (const std::string* call : calls) {
    answers.push_back(std::make_unique<Answer>());
    app.invoke_bridge_call(*call, answers.back()->reply());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    size_t settled = 0;
    for (auto& a : answers) settled += a->count();
    std::unique_lock lock(gate.mutex);
    if (settled + gate.arrived >= calls.size() || std::chrono::steady_clock::now() > deadline)
      break;
    gate.cv.wait_for(lock, std::chrono::milliseconds(5));
  }
  gate.release();
  Outcome out;
  for (auto& a : answers) {
    EXPECT_TRUE(a->wait());
    EXPECT_EQ(a->count(), 1);
    if (a->ok())
      ++out.taken;
    else if (a->payload() == kBridgeBusy)
      ++out.busy;
    else if (a->payload() == Application::kMalformedBridgeCall)
      ++out.malformed;
    else
      ADD_FAILURE() << a->payload();
  }
  return out;
}

// What a busy page has in flight at once: outbox writes, print jobs, request bodies and a record.
std::vector<const std::string*> busy_page(const std::string& small, const std::string& print_job,
                                          const std::string& request_body,
                                          const std::string& record) {
  std::vector<const std::string*> calls(40, &small);
  calls.insert(calls.end(), 10, &print_job);
  calls.insert(calls.end(), 10, &request_body);
  calls.push_back(&record);
  return calls;
}

// Two calls in flight together are both taken: nothing counted for earlier calls is left over.
void expect_two_overlapping_calls_taken(Application& app, Gate& gate) {
  gate.close();
  const std::string small = call_of(100);
  Outcome out = send_all(app, gate, {&small, &small});
  EXPECT_EQ(out, (Outcome{2, 0, 0}));
}

TEST(BridgeLoad, CallsPastTheLimitsAreRefusedAndABusyPageNeverMeetsThem) {
  const std::string small = call_of(100);
  const std::string print_job = call_of(400 * 1024);
  const std::string request_body = json_call_of(400 * 1024, kSaleLine);
  const std::string record = call_of(31 * MiB);
  const std::string largest = call_of(kBridgeCallBytes - 30);
  const std::string past_largest = call_of(kBridgeCallBytes - 29);
  const std::string wide = json_call_of(4 * MiB, kEmptyObject);
  const std::string too_wide = json_call_of(24 * MiB, kEmptyObject);
  ASSERT_EQ(largest.size(), kBridgeCallBytes);
  struct Case {
    const char* name;
    std::vector<const std::string*> calls;
    Outcome expected;
  };
  const Case cases[] = {
      {"a busy page", busy_page(small, print_job, request_body, record),
       {61, 0, 0}},
      {"calls past the count", std::vector<const std::string*>(kBridgeCallsInFlight + 5, &small),
       {kBridgeCallsInFlight, 5, 0}},
      {"records past the bytes", std::vector<const std::string*>(6, &record), {4, 2, 0}},
      {"the largest call, alone", {&largest}, {1, 0, 0}},
      {"a call larger than that, alone", {&past_largest}, {0, 0, 1}},
      {"a call larger than that, behind another", {&small, &past_largest}, {1, 0, 1}},
      {"calls whose values would fill the memory for values", std::vector<const std::string*>(3, &wide),
       {2, 1, 0}},
      {"a call whose values alone outgrow one call's share", {&too_wide}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    auto app = gated_app(gate);
    EXPECT_EQ(send_all(*app, *gate, c.calls), c.expected);
    // Every answer gives back its share.
    expect_two_overlapping_calls_taken(*app, *gate);
  }
}

TEST(BridgeLoad, WhatEachCallHoldsIsGivenBackWhenItIsAnswered) {
  const std::string record = call_of(31 * MiB);
  const std::string wide = json_call_of(4 * MiB, kEmptyObject);
  struct Case {
    const char* name;
    const std::string* call;
    size_t in_turn;  // together more than the calls in flight may hold
  };
  const Case cases[] = {
      {"records", &record, kBridgeBytesInFlight / record.size() + 2},
      {"calls of many values", &wide, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    gate->release();
    auto app = gated_app(gate);
    for (size_t i = 0; i < c.in_turn; ++i) {
      Answer answer;
      app->invoke_bridge_call(*c.call, answer.reply());
      ASSERT_TRUE(answer.wait());
      EXPECT_TRUE(answer.ok()) << i << ": " << answer.payload();
    }
    expect_two_overlapping_calls_taken(*app, *gate);
  }
}

TEST(BridgeLoad, AFloodOfLargeCallsStaysWithinAMemoryCeiling) {
  auto gate = std::make_shared<Gate>();
  auto app = gated_app(gate);
  const std::string call = call_of(MiB);
  ASSERT_TRUE(testing::reset_peak_memory());
  const size_t before = testing::peak_memory();
  Outcome out = send_all(*app, *gate, std::vector<const std::string*>(3000, &call));
  EXPECT_GT(out.busy, 0u);
  EXPECT_LE(out.taken, kBridgeCallsInFlight);
  // Unbounded, the calls would hold 3 GiB. The ceiling leaves room for copies on the way in, the
  // threads' stacks and a sanitizer's quarantine of freed memory.
  EXPECT_LT(testing::peak_memory() - before, 1024 * MiB);
}

// The window's thread hands a call over and goes on: reading its JSON, and refusing it when it is
// not a call, happen on the call's own thread.
TEST(BridgeLoad, CallsAreReadOffTheCallersThread) {
  auto gate = std::make_shared<Gate>();
  gate->release();
  auto app = gated_app(gate);
  const std::string cases[] = {
      "{\"cmd\":\"hold\",\"args\":{}}",
      "{\"cmd\":\"hold\",\"args\":{",
      json_call_of(24 * MiB, kEmptyObject),
  };
  for (const std::string& call : cases) {
    SCOPED_TRACE(call.substr(0, 40));
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::thread::id> answered_on;
    Reply reply([&](bool, const std::string&) {
      std::lock_guard lock(mutex);
      answered_on = std::this_thread::get_id();
      cv.notify_all();
    });
    app->invoke_bridge_call(call, reply);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered_on.has_value(); }));
    EXPECT_NE(*answered_on, std::this_thread::get_id());
  }
}

// Reading a call's JSON builds values that cost many times its text (an empty object, three bytes
// of text, holds about 64 bytes once read). What the host's peak memory may grow by, with calls
// sent at once and held until each has been read and has reached its command or been refused.
TEST(BridgeLoad, CallsOfManyValuesStayWithinAMemoryCeiling) {
#ifdef __GLIBC__
  // As the host sets it at start: large blocks are mapped apart and given back when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  const std::string wide = json_call_of(4 * MiB, kEmptyObject);
  const std::string too_wide = json_call_of(24 * MiB, kEmptyObject);
  const std::string small = call_of(100);
  const std::string print_job = call_of(400 * 1024);
  const std::string request_body = json_call_of(400 * 1024, kSaleLine);
  const std::string record = call_of(31 * MiB);
  struct Case {
    const char* name;
    std::vector<const std::string*> calls;
    size_t ceiling;
  };
  const Case cases[] = {
      {"a 24 MiB call of empty objects", {&too_wide}, 256 * MiB},
      {"five of them at once", std::vector<const std::string*>(5, &too_wide), 512 * MiB},
      {"a 4 MiB call of empty objects", {&wide}, 256 * MiB},
      {"five of them at once", std::vector<const std::string*>(5, &wide), 512 * MiB},
      {"a busy page",
       busy_page(small, print_job, request_body, record),
       512 * MiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    auto app = gated_app(gate);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    ASSERT_TRUE(testing::reset_peak_memory());
    const size_t before = testing::peak_memory();
    Outcome out = send_all(*app, *gate, c.calls);
    const size_t grown = testing::peak_memory() - before;
    std::printf("[ figures  ] %s: peak grew by %zu MiB; %zu taken, %zu busy, %zu malformed\n",
                c.name, grown / MiB, out.taken, out.busy, out.malformed);
    EXPECT_LE(grown, c.ceiling * kSanitizerMemoryFactor);
  }
}

}  // namespace
}  // namespace qm
