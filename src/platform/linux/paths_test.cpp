#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qm {
namespace {

TEST(AppDataDir, FollowsXdgDataHomeElseHome) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(app_data_dir("com.quillmarch.pos")->string(), "/tmp/xdg-test/com.quillmarch.pos");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/cashier", 1);
  EXPECT_EQ(app_data_dir("com.quillmarch.pos")->string(),
            "/home/cashier/.local/share/com.quillmarch.pos");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir("id")->string(), "/home/cashier/.local/share/id");
}

}  // namespace
}  // namespace qm
