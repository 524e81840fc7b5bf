# Shared by the scripts: paths and the one list of Debian packages the project needs.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUILLMARCH_BUILD_DIR:-$ROOT/build}"

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libargon2-dev libsqlite3-dev libbrotli-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev libcups2-dev libidn2-dev
  libgtest-dev libgmock-dev
  webkit2gtk-driver xvfb xauth x11-utils imagemagick dbus dbus-x11 gnome-keyring cups cups-daemon
)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
