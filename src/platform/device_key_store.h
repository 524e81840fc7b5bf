#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "lib/secret.h"

namespace qm {

// The entry of the operating system's credential store that holds the session vault's device
// key: one per user and service name, user name "session-vault-device-key", 32 raw bytes.
inline constexpr const char* kDeviceKeyUser = "session-vault-device-key";
inline constexpr size_t kDeviceKeySize = 32;

// What a credential-store call answers. `error` holds "Secure device storage unavailable: "
// followed by the store's cause; it never leaves the host.
struct DeviceKeyRead {
  enum class Kind { Found, Missing, Failed };
  Kind kind = Kind::Failed;
  Secret key;  // Found only: exactly 32 bytes
  std::string error;
};

struct DeviceKeyResult {
  bool ok = false;
  std::string error;
};

// Access to the device-key entry. Every call blocks (at most a few seconds) and runs on the
// calling command's own thread.
class DeviceKeyStore {
 public:
  virtual ~DeviceKeyStore() = default;
  virtual DeviceKeyRead read_device_key() = 0;
  virtual DeviceKeyResult store_device_key(const Secret& key) = 0;
  // Succeeds also when there is no entry.
  virtual DeviceKeyResult delete_device_key_entry() = 0;
};

std::string device_key_failure(const std::string& cause);

// This platform's credential store for `service`, each call bounded by `limit`.
std::shared_ptr<DeviceKeyStore> platform_device_key_store(
    const std::string& service, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace qm
