#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::optional<std::filesystem::path> private_app_data_dir(const std::string& identifier) {
  std::optional<std::filesystem::path> dir = app_data_dir(identifier);
  if (!dir) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(dir->parent_path(), ec);
  if (ec) return std::nullopt;
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // The folder holds the outbox, customers and the saved session: nobody else may list or read
  // it. An existing folder made wider (by an older build or the umask) is narrowed.
  struct stat st;
  if (::lstat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir->c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

void keep_new_files_private() {
  ::umask(::umask(0) | 077);
}

bool make_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ok;
}

}  // namespace qm
