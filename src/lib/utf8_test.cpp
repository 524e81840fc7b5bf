/*
 * Runs one table of byte strings through both the validator and the replacer, so each row pins the
 * verdict and the repaired text together.
 */
#include "lib/utf8.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Utf8, ValidatesAndReplacesByteByByte) {
  struct Case {
    // A string with its own length, so the row with an embedded NUL keeps all 3 bytes.
    std::string text;
    bool valid;
    // Equal to `text` in valid rows; otherwise each bad byte becomes its own EF BF BD, so the
    // three-byte surrogate gives three.
    std::string replaced;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xD8\xB1\xD9\x8A\xD8\xA7\xD9\x84", true, "\xD8\xB1\xD9\x8A\xD8\xA7\xD9\x84"},  // Arabic
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"a\xFF", false, "a\xEF\xBF\xBD"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong "/"
      {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // cut short
      {"\x80x", false, "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its input, as the loop has no other label.
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(replace_invalid_utf8(c.text), c.replaced) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace qm
