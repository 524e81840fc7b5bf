#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/device_key_store.h"

namespace qm {
namespace {

// The round trip runs in a child process of this test binary, inside a private session bus with a
// throw-away gnome-keyring, so no real keyring of the machine is touched.
TEST(SecretServiceStore, StoresReadsAndDeletesTheDeviceKeyInARealKeyring) {
  if (getenv("QM_SECRET_SERVICE_CHILD")) {
    auto store = platform_device_key_store("com.quillmarch.test." + std::to_string(getpid()));
    // The service is known to be running here: any failure is the store code's.
    ASSERT_TRUE(store->delete_device_key_entry().ok);
    DeviceKeyRead none = store->read_device_key();
    ASSERT_EQ(none.kind, DeviceKeyRead::Kind::Missing) << none.error;
    std::array<uint8_t, 32> bytes;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    bytes[5] = 0;  // raw bytes, not text
    Secret key(bytes.data(), bytes.size());
    ASSERT_TRUE(store->store_device_key(key).ok);
    DeviceKeyRead found = store->read_device_key();
    ASSERT_EQ(found.kind, DeviceKeyRead::Kind::Found) << found.error;
    EXPECT_EQ(found.key, key);
    Secret wrong("not thirty-two bytes");
    ASSERT_TRUE(store->store_device_key(wrong).ok);
    DeviceKeyRead bad = store->read_device_key();
    EXPECT_EQ(bad.kind, DeviceKeyRead::Kind::Failed);
    EXPECT_EQ(bad.error, device_key_failure("stored device key has an invalid length"));
    ASSERT_TRUE(store->delete_device_key_entry().ok);
    EXPECT_EQ(store->read_device_key().kind, DeviceKeyRead::Kind::Missing);
    return;
  }
  if (system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon "
             ">/dev/null && command -v dbus-send >/dev/null") != 0)
    GTEST_SKIP() << "dbus-run-session, dbus-send or gnome-keyring-daemon is not installed";
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  char tmpl[] = "/tmp/qm-keyring-XXXXXX";
  std::string home = mkdtemp(tmpl);
  // Exit status 77 means the service itself could not be started (nobody owns the Secret Service
  // name on the private bus): the only reason to skip. A crash, the
  // time limit (124) or a failed step in the child fail the test.
  std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + home + " XDG_DATA_HOME=" + home +
      "/data XDG_RUNTIME_DIR=" + home +
      " QM_SECRET_SERVICE_CHILD=1 timeout 60 dbus-run-session -- "
      "sh -c 'eval \"$(printf \"\\n\" | gnome-keyring-daemon --unlock --components=secrets)\"; "
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
      "| grep -q \"boolean true\" || exit 77; exec " +
      self.string() +
      " --gtest_filter=SecretServiceStore.StoresReadsAndDeletesTheDeviceKeyInARealKeyring' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  std::array<char, 4096> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
  int status = pclose(pipe);
  std::filesystem::remove_all(home, ec);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal:\n" << output;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no Secret Service could be started here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// A session bus that accepts the connection and never answers stands in for a keyring prompt
// nobody will see: every call must come back as an ordinary store failure within its limit.
TEST(SecretServiceStore, ASilentBusBecomesAFailureWithinTheTimeLimit) {
  char tmpl[] = "/tmp/qm-silent-bus-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string socket_path = dir + "/bus";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path).c_str(), 1);
  unsetenv("DISPLAY");

  auto store =
      platform_device_key_store("com.quillmarch.test.silent", std::chrono::milliseconds(300));
  DeviceKeyRead read = store->read_device_key();
  EXPECT_EQ(read.kind, DeviceKeyRead::Kind::Failed);
  EXPECT_EQ(read.error.rfind("Secure device storage unavailable: ", 0), 0u) << read.error;
  Secret key(std::string(32, 'k'));
  EXPECT_FALSE(store->store_device_key(key).ok);
  EXPECT_FALSE(store->delete_device_key_entry().ok);
  close(listener);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qm
