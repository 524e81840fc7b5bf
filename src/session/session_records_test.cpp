/*
 * Checks the stored and received forms of a session: its JSON text, the token answer it starts
 * from, and its place as the active session. The JSON cases take one accepted object and change a
 * single thing each time, so a failing row points at one rule. Altered copies of good text, with
 * stray bytes put in, must be refused by the session reader and the token parser alike.
 */
#include <gtest/gtest.h>

#include "lib/test_support.h"
#include "session/session_state.h"

namespace qm {
namespace {

bool reads(std::string_view json) {
  return read_session_json(json).ok();
}

TEST(SessionJson, WritesCompactMembersInOrderAndReadsBack) {
  Session s;
  s.base = "https://shop.example:8443";
  s.access_token = Secret("a\"b\\c\n\x01");
  s.refresh_token = Secret("r");
  s.principal = Json{{"kind", "member"}, {"name", "ع"}};
  s.cached_at = 10;
  s.last_seen = 12;
  Secret text = write_session_json(s);
  EXPECT_EQ(
      text.view(),
      R"({"base":"https://shop.example:8443","access_token":"a\"b\\c\n\u0001","refresh_token":"r","principal":{"kind":"member","name":"ع"},"offline_context":null,"cached_at":10,"last_seen":12})");
  Session back = std::move(read_session_json(text.view()).value());
  EXPECT_EQ(back.access_token, s.access_token);
  EXPECT_EQ(back.principal, s.principal);
  EXPECT_TRUE(back.offline_context.is_null());
  EXPECT_EQ(back.last_seen, 12u);
}

TEST(SessionJson, ReadingRules) {
  // These three members are enough on their own; the identity then reads as null and both times as
  // 0.
  const std::string core = R"("base":"https://x","access_token":"a","refresh_token":"r")";
  Session minimal = std::move(read_session_json("{" + core + "}").value());
  EXPECT_EQ(minimal.cached_at, 0u);
  EXPECT_EQ(minimal.last_seen, 0u);
  EXPECT_TRUE(minimal.principal.is_null());

  // Unknown members and trailing blanks pass, but a repeated access_token is refused instead of
  // one value silently winning. Times must be whole and not negative, so -1 and 1.5 both fail.
  struct Case {
    std::string json;
    bool ok;
  } cases[] = {
      {"{" + core + R"(,"extra":[1,2]})", true},
      {"{" + core + "} \t\r\n", true},
      {"{" + core + "} x", false},
      {R"({"base":"https://x","access_token":"a"})", false},
      {R"({"base":"https://x","access_token":"a","refresh_token":5})", false},
      {"{" + core + R"(,"access_token":"b"})", false},
      {"{" + core + R"(,"cached_at":-1})", false},
      {"{" + core + R"(,"cached_at":1.5})", false},
      {"[" + core + "]", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(reads(c.json), c.ok) << c.json;
  // The vault's contents are refused whole when spoilt by a mark or a NUL.
  for (const std::string& json : testing::with_stray_json_bytes("{" + core + "}"))
    EXPECT_FALSE(reads(json)) << ::testing::PrintToString(json);
}

TEST(TokenBodyTest, BothTokensMustBeNonEmptyText) {
  Result<TokenBody> ok =
      parse_token_body(R"({"access_token":"A","refresh_token":"R","expires_in":60})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->access_token.view(), "A");
  EXPECT_EQ(ok->refresh_token.view(), "R");
  // Every kind of bad answer ends in the same message, so callers need not tell an empty token
  // from text that is no JSON.
  for (const char* bad : {R"({"access_token":"A","refresh_token":""})", R"({"access_token":"A"})",
                          R"({"access_token":1,"refresh_token":"R"})", "not json", "null", ""}) {
    Result<TokenBody> refused = parse_token_body(bad);
    EXPECT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error(), "Missing access token") << bad;
  }
  for (const std::string& bad :
       testing::with_stray_json_bytes(R"({"access_token":"A","refresh_token":"R"})")) {
    Result<TokenBody> refused = parse_token_body(bad);
    EXPECT_FALSE(refused.ok()) << ::testing::PrintToString(bad);
    EXPECT_EQ(refused.error(), "Missing access token") << ::testing::PrintToString(bad);
  }
}

TEST(ActiveSessionTest, EachInstallReplacesThePreviousWithANewGeneration) {
  SessionState state;
  Session first;
  first.access_token = Secret("one");
  ActiveSession a = new_active_session(std::move(first), std::nullopt);
  // Copied out now because a is moved into the state two lines further down.
  uint64_t first_generation = a.generation;
  EXPECT_GE(first_generation, 1u);
  replace_active_session(state, std::move(a));
  Session second;
  second.access_token = Secret("two");
  replace_active_session(state, new_active_session(std::move(second), std::nullopt));
  ASSERT_TRUE(state.active);
  EXPECT_GT(state.active->generation, first_generation);
  // A renewal raises token_version within one session, so a newly installed session starts again
  // at 0.
  EXPECT_EQ(state.active->token_version, 0u);
  EXPECT_EQ(state.active->session.access_token.view(), "two");
}

}  // namespace
}  // namespace qm
