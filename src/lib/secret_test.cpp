/*
 * Follows one Secret from take through append to clear, checking that the source string ends empty
 * and the bytes survive growth.
 */
#include "lib/secret.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Secret, TakeWipesTheSourceAndKeepsTheBytes) {
  std::string token = "refresh-token-value";
  Secret s = Secret::take(token);
  EXPECT_TRUE(token.empty());
  EXPECT_EQ(s.view(), "refresh-token-value");
  s.append(std::string_view("!"));
  EXPECT_EQ(s.view(), "refresh-token-value!");
  s.clear();
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace qm
