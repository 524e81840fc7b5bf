/*
 * Stands in for the device key store in tests, holding at most one key in memory. Tests set the
 * public fields to plant an entry or switch on a fault, and the three operations then answer
 * accordingly under a mutex.
 */
#pragma once

#include <mutex>
#include <optional>

#include "platform/device_key_store.h"

namespace qm::testing {

// An in-memory credential store whose faults the tests switch on.
class FakeDeviceKeyStore final : public DeviceKeyStore {
 public:
  std::optional<Secret> entry;
  bool fail_read = false;
  bool fail_store = false;
  bool fail_delete = false;
  bool drop_writes = false;  // accepts a write, keeps nothing
  // Counts attempts, including those that a fault switch makes fail.
  int reads = 0, stores = 0, deletes = 0;

  DeviceKeyRead read_device_key() override {
    std::lock_guard lock(mutex_);
    ++reads;
    DeviceKeyRead out;
    if (fail_read) {
      out.error = device_key_failure("test store is failing");
    } else if (!entry) {
      // An empty store is reported as missing, not as an error; a planted key of the wrong size
      // gives an error instead.
      out.kind = DeviceKeyRead::Kind::Missing;
    } else if (entry->size() != kDeviceKeySize) {
      out.error = device_key_failure("stored device key has an invalid length");
    } else {
      out.kind = DeviceKeyRead::Kind::Found;
      out.key = *entry;
    }
    return out;
  }
  DeviceKeyResult store_device_key(const Secret& key) override {
    std::lock_guard lock(mutex_);
    ++stores;
    if (fail_store) return {false, device_key_failure("test store is failing")};
    if (!drop_writes) entry = key;
    return {true, {}};
  }
  DeviceKeyResult delete_device_key_entry() override {
    std::lock_guard lock(mutex_);
    ++deletes;
    if (fail_delete) return {false, device_key_failure("test store is failing")};
    // Deleting from an empty store also succeeds.
    entry.reset();
    return {true, {}};
  }

 private:
  std::mutex mutex_;
};

}  // namespace qm::testing
