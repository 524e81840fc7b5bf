/*
 * Fixes the platform name at compile time, "linux" standing for any other target, and registers a
 * command answering it.
 */
#include "lib/platform_name.h"

namespace qm {

const char* platform_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

void register_platform_commands(CommandTable& table) {
  table.add_immediate("platform_name", [](CommandContext&, const Args&) { return Json(platform_name()); });
}

}  // namespace qm
