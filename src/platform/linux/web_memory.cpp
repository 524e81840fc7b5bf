#include "platform/linux/web_memory.h"

namespace qm {

WebKitMemoryPressureSettings* new_web_memory_settings(const WebMemoryLimits& limits) {
  // The engine takes both thresholds as fractions of one limit, each strictly between 0 and 1, so
  // the limit is set above both.
  const unsigned limit_mb = limits.urgent_mb * 2;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  // The strict fraction is one half, the engine's own default, so the conservative one (below it)
  // is never refused: each setter drops, with no more than a warning, a value that would leave the
  // conservative fraction at or above the strict one.
  webkit_memory_pressure_settings_set_strict_threshold(
      settings, static_cast<double>(limits.urgent_mb) / limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(
      settings, static_cast<double>(limits.release_mb) / limit_mb);
  // A till that stops in the middle of a sale is worse than one that uses more memory.
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, limits.check_seconds);
  return settings;
}

}  // namespace qm
