#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qm {

std::optional<std::filesystem::path> app_data_dir(const std::string& identifier) {
  // XDG base directories: $XDG_DATA_HOME if absolute, else ~/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
      home = pw->pw_dir;
  }
  if (!home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace qm
