#include "lib/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/test_support.h"

namespace qm {
namespace {

using namespace std::string_literals;

// Both ways of reading a text from outside: checking it, and building its value.
void expect_read(const std::string& text, bool ok) {
  EXPECT_EQ(is_json_text(text), ok) << ::testing::PrintToString(text.substr(0, 60));
  EXPECT_EQ(!parse_json_text(text).is_discarded(), ok)
      << ::testing::PrintToString(text.substr(0, 60));
}

TEST(JsonText, AByteOrderMarkOrANulIsRefusedWhereTheEscapedFormIsRead) {
  for (const std::string& whole : {"{}"s, "1"s, "[1,{\"a\":\"b\"}]"s, "\"x\""s, " null "s}) {
    expect_read(whole, true);
    for (const std::string& spoilt : testing::with_stray_json_bytes(whole))
      expect_read(spoilt, false);
  }
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"\"\\u0000\"", true},  // a NUL written as JSON writes it
      {"{\"a\":\"\\u0000]x[\"}", true},
      {"\"\xEF\xBB\xBF\"", true},  // the mark as a character of a string
      {"[\"\xEF\xBB\xBF\",1]", true},
      {"\"a\0b\""s, false},  // a raw NUL inside a string
      {"\0"s, false},
      {"\xEF\xBB\xBF", false},
      {" \xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) expect_read(c.text, c.ok);
}

// Brackets inside strings are not nesting, and a quote after a backslash does not end a string.
TEST(JsonText, NestingIsCountedOutsideStringsOnly) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"[\"\\\"\"," + nested(kMaxJsonDepth - 1) + "]", true},
      {"[\"\\\"\"," + nested(kMaxJsonDepth) + "]", false},
      {"[\"\\\\\"," + nested(kMaxJsonDepth) + "]", false},
      {"[\"\\\"" + std::string(kMaxJsonDepth + 1, '[') + "\",1]", true},
      {"[\"\\\\\\\"" + std::string(kMaxJsonDepth + 1, '{') + "\",1]", true},
      {"{\"a\\\"]\":" + nested(kMaxJsonDepth - 1) + "}", true},
      {"{\"a\\\"]\":" + nested(kMaxJsonDepth) + "}", false},
  };
  for (const auto& c : cases) {
    expect_read(c.text, c.ok);
    EXPECT_EQ(json_depth_within(c.text), c.ok) << c.text.substr(0, 60);
  }
}

}  // namespace
}  // namespace qm
