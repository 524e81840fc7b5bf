#include "platform/linux/web_memory.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct Case {
  WebMemoryLimits limits;
  double release_mb;
  double urgent_mb;
};

// The engine's setters drop a value they refuse with no more than a warning, so what counts is
// what the settings hold afterwards, in megabytes.
TEST(WebMemorySettings, HoldTheLimitsAsGivenAndNeverKill) {
  const Case cases[] = {
      {kWebMemoryLimits, 90, 512},
      // Thresholds on either side of the engine's defaults (a third and a half of its limit).
      {{300, 400, 5}, 300, 400},
      {{10, 3000, 60}, 10, 3000},
  };
  for (const Case& c : cases) {
    WebKitMemoryPressureSettings* settings = new_web_memory_settings(c.limits);
    const double limit = webkit_memory_pressure_settings_get_memory_limit(settings);
    EXPECT_NEAR(webkit_memory_pressure_settings_get_conservative_threshold(settings) * limit,
                c.release_mb, 0.5)
        << c.release_mb;
    EXPECT_NEAR(webkit_memory_pressure_settings_get_strict_threshold(settings) * limit, c.urgent_mb,
                0.5)
        << c.urgent_mb;
    EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 0);
    EXPECT_EQ(webkit_memory_pressure_settings_get_poll_interval(settings), c.limits.check_seconds);
    webkit_memory_pressure_settings_free(settings);
  }
}

}  // namespace
}  // namespace qm
