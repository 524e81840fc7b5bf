#pragma once

#include <webkit2/webkit2.h>

namespace qm {

// When the web process is asked to give memory back, in megabytes of its own writable memory
// (what the engine counts: private pages not backed by a file).
struct WebMemoryLimits {
  // Above this, at each check, the engine drops its caches and hands free pages back to the
  // system. Set just above what a register's page holds after its first hundred sales or so.
  unsigned release_mb;
  // Above this, at each check, it also collects all script garbage at once and drops compiled
  // code: far above a register's use, so a view that draws through the graphics card (which
  // counts its buffers here too) is not made to do that on every check.
  unsigned urgent_mb;
  // Seconds between checks.
  double check_seconds;
};

inline constexpr WebMemoryLimits kWebMemoryLimits{90, 512, 10};

// The engine's memory-pressure settings for `limits`; the process is never killed for its size.
// Free with webkit_memory_pressure_settings_free.
WebKitMemoryPressureSettings* new_web_memory_settings(const WebMemoryLimits& limits);

}  // namespace qm
