// Secrets read from JSON leave no unwiped copy in released memory. This program replaces the
// global allocation functions so every released block can be searched for a marker while a case
// runs; it is a program of its own so no other test pays for the search.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "lib/test_support.h"
#include "session/session_rules.h"
#include "session/session_state.h"
#include "session/wiping_json.h"

namespace {

thread_local const char* t_marker = nullptr;
thread_local size_t t_found = 0;

void search(void* block) {
  const char* marker = t_marker;
  if (!block || !marker) return;
  t_marker = nullptr;  // the search itself allocates nothing, but stays out of its own way
  size_t size = malloc_usable_size(block);
  if (memmem(block, size, marker, std::strlen(marker))) ++t_found;
  t_marker = marker;
}

}  // namespace

void* operator new(size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Pairs with the operator new above; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  search(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  search(p);
  std::free(p);
}

namespace qm {
namespace {

// How many released blocks held `marker` while `work` ran.
size_t released_copies(const char* marker, const std::function<void()>& work) {
  t_found = 0;
  t_marker = marker;
  work();
  t_marker = nullptr;
  return t_found;
}

constexpr std::string_view kMarker = "TOKEN-5f0c2a9e71d84b36";

bool after_marker(const Secret& token, std::string_view rest) {
  std::string_view v = token.view();
  return v.size() == kMarker.size() + rest.size() && v.starts_with(kMarker) && v.ends_with(rest);
}

TEST(SecretJson, NoReleasedBlockKeepsATokenOrACode) {
  const char* marker = kMarker.data();
  const std::string tokens = std::string(R"({"access_token":")") + std::string(kMarker) +
                             R"(-access","token_type":"Bearer","refresh_token":")" + std::string(kMarker) +
                             R"(-refresh","expires_in":900})";
  const std::string session = std::string(R"({"base":"https://shop.example","access_token":")") +
                              std::string(kMarker) + R"(-a","refresh_token":")" +
                              std::string(kMarker) +
                              R"(-r","principal":{"id":"m1","roles":["cashier"]},)"
                              R"("offline_context":null,"cached_at":1,"last_seen":2})";
  const std::string escaped = std::string(R"({"access_token":")") + std::string(kMarker) +
                              R"(\u00e9\/","refresh_token":")" + std::string(kMarker) + R"(\ud83d\ude00"})";
  struct Case {
    const char* label;
    const char* marker;
    std::function<void()> work;
  } cases[] = {
      // The checks compare views: a std::string built here would be a released copy itself.
      {"token answer", marker,
       [&] {
         TokenBody body = std::move(parse_token_body(tokens).value());
         EXPECT_TRUE(after_marker(body.refresh_token, "-refresh"));
       }},
      {"token answer with escapes", marker,
       [&] {
         TokenBody body = std::move(parse_token_body(escaped).value());
         EXPECT_TRUE(after_marker(body.access_token, "\xC3\xA9/"));
         EXPECT_TRUE(after_marker(body.refresh_token, "\xF0\x9F\x98\x80"));
       }},
      {"saved session", marker,
       [&] {
         Session s = std::move(read_session_json(session).value());
         EXPECT_TRUE(after_marker(s.access_token, "-a"));
         EXPECT_TRUE(s.principal["roles"][0] == "cashier");
       }},
      {"refused older code", "97315208",
       [] { EXPECT_FALSE(check_connection_code("9731-5208").ok()); }},
      {"refused short code", "97315208",
       [] { EXPECT_FALSE(check_connection_code("9731 5208 642").ok()); }},
      {"accepted code", "97315208",
       [] { EXPECT_EQ(check_connection_code("9731-5208-6420")->view(), "973152086420"); }},
  };
  for (const auto& c : cases) EXPECT_EQ(released_copies(c.marker, c.work), 0u) << c.label;
}

// The reader that replaced the general library's for these documents reads JSON as strictly.
TEST(SecretJson, ReadsOnlyOneWellFormedObject) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"( {"a":"x","b":[1,-2,3.5e1,true,false,null,{}],"c":{"a":1,"a":2}} )", true},
      {R"({"n":18446744073709551615,"m":-9223372036854775808,"f":1e400})", true},
      {R"({})", true},
      {R"({"a":1,"a":2})", false},  // a repeated top-level name
      {R"({"a":1} {})", false},
      {R"({"a":1,})", false},
      {R"({"a":01})", false},
      {R"({"a":.5})", false},
      {R"({"a":"\ud800"})", false},
      {R"({"a":"\x"})", false},
      {"{\"a\":\"\n\"}", false},
      {"{\"a\":\"\xC3\"}", false},
      {R"(["a"])", false},
      {R"({"a":tru})", false},
      {"", false},
      {std::string(512, '[') + std::string(512, ']'), false},
      {"{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}", true},
      {"{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}", false},
      {"{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!parse_wiping_object(c.text).is_discarded(), c.ok) << c.text.substr(0, 80);
  for (const std::string& text : testing::with_stray_json_bytes(cases[0].text))
    EXPECT_TRUE(parse_wiping_object(text).is_discarded()) << ::testing::PrintToString(text);
  WipingJson doc = parse_wiping_object(cases[0].text);
  EXPECT_EQ(to_plain_json(doc).dump(),
            R"({"a":"x","b":[1,-2,35.0,true,false,null,{}],"c":{"a":2}})");
}

}  // namespace
}  // namespace qm
