// The device key in the freedesktop Secret Service (gnome-keyring, KeePassXC, ...), via libsecret.
#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/device_key_store.h"

namespace qm {

// Each error text the store below produces is built here, so a cause such as "lookup failed" reads
// "Secure device storage unavailable: lookup failed".
std::string device_key_failure(const std::string& cause) {
  return "Secure device storage unavailable: " + cause;
}

namespace {

const SecretSchema* device_key_schema() {
  // Static, because a call still running on a detached thread after its deadline keeps using the
  // pointer. The attribute names must match those passed to the lookup, store and clear calls; the
  // null name ends the list.
  static const SecretSchema schema = {"com.quillmarch.pos.DeviceKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of `error`, so the message is copied before the free and the caller must not use
// the pointer again. `fallback` covers a call that fails without setting an error.
std::string cause_of(GError* error, const char* fallback) {
  std::string cause = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return cause;
}

// Wipes and drops a value libsecret handed over; this process holds its only reference.
void release_value(SecretValue* value) {
  if (!value) return;
  gsize size = 0;
  const gchar* bytes = secret_value_get(value, &size);
  // These bytes are the value's own buffer, not a copy, so the wipe must come before the unref and
  // anything still needed must be taken out earlier.
  if (bytes && size) secure_wipe(const_cast<gchar*>(bytes), size);
  secret_value_unref(value);
}

// Runs one store call on a helper thread and waits at most `limit`. Without a session bus but
// with a display, a call can wait on a keyring prompt for minutes; the cancellable asks libsecret
// to stop, and the caller stops waiting either way (a late answer is dropped and wiped).
template <typename R>
R with_deadline(std::chrono::milliseconds limit, R on_timeout,
                std::function<R(GCancellable*)> call) {
  // Owned jointly by the caller and the helper thread: after a timeout the caller returns while
  // the thread still needs the mutex and the cancellable, and whichever lets go last frees them.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<R> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call)] {
    // Runs without the mutex: holding it here would keep `wait_for` from returning at the
    // deadline.
    R r = call(shared->cancellable);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(r);
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  // The predicate catches an answer that arrived before the wait began and ignores spurious
  // wake-ups.
  if (!shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
    // Cancelling is only a request, so a store or delete reported as timed out may still have
    // taken effect.
    g_cancellable_cancel(shared->cancellable);
    return on_timeout;
  }
  return std::move(*shared->result);
}

// The closures own all they use and never capture `this`, since a call that outlasts its deadline
// may also outlast the store object.
class SecretServiceStore final : public DeviceKeyStore {
 public:
  SecretServiceStore(std::string service, std::chrono::milliseconds limit)
      : service_(std::move(service)), limit_(limit) {}

  DeviceKeyRead read_device_key() override {
    // Only the error is set; the kind keeps its default, which the tests expect to be Failed.
    DeviceKeyRead timeout;
    timeout.error = device_key_failure("the credential store did not answer in time");
    std::string service = service_;
    return with_deadline<DeviceKeyRead>(limit_, timeout, [service](GCancellable* cancel) {
      DeviceKeyRead out;
      GError* error = nullptr;
      SecretValue* value =
          secret_password_lookup_binary_sync(device_key_schema(), cancel, &error, "service",
                                             service.c_str(), "user", kDeviceKeyUser, nullptr);
      // Checked before the null test below: a failed lookup also yields no value, and reporting it
      // as Missing would pass off an unreachable keyring as one without a key.
      if (error) {
        out.error = device_key_failure(cause_of(error, "lookup failed"));
        release_value(value);
        return out;
      }
      if (!value) {
        out.kind = DeviceKeyRead::Kind::Missing;
        return out;
      }
      gsize size = 0;
      const gchar* bytes = secret_value_get(value, &size);
      // Storing does not check the length, so a wrong one surfaces here: the test's 20-byte value
      // is stored successfully, then read back as a failure.
      if (size != kDeviceKeySize) {
        out.error = device_key_failure("stored device key has an invalid length");
      } else {
        out.kind = DeviceKeyRead::Kind::Found;
        out.key = Secret(reinterpret_cast<const uint8_t*>(bytes), size);
      }
      release_value(value);
      return out;
    });
  }

  DeviceKeyResult store_device_key(const Secret& key) override {
    DeviceKeyResult timeout{false,
                            device_key_failure("the credential store did not answer in time")};
    std::string service = service_;
    // `std::function` may copy its closure; the shared pointer keeps that from duplicating the
    // key, so one `clear` empties it for all copies.
    auto copy = std::make_shared<Secret>(key);
    return with_deadline<DeviceKeyResult>(limit_, timeout, [service, copy](GCancellable* cancel) {
      // The explicit length matters because a raw key may contain zero bytes.
      SecretValue* value =
          secret_value_new(reinterpret_cast<const gchar*>(copy->data()),
                           static_cast<gssize>(copy->size()), "application/octet-stream");
      // libsecret has its own copy by now, so this one need not linger through a slow store call.
      copy->clear();
      GError* error = nullptr;
      gboolean ok = secret_password_store_binary_sync(
          device_key_schema(), SECRET_COLLECTION_DEFAULT, "Quillmarch POS session vault key", value,
          cancel, &error, "service", service.c_str(), "user", kDeviceKeyUser, nullptr);
      release_value(value);
      if (!ok || error)
        return DeviceKeyResult{false, device_key_failure(cause_of(error, "store failed"))};
      return DeviceKeyResult{true, {}};
    });
  }

  DeviceKeyResult delete_device_key_entry() override {
    DeviceKeyResult timeout{false,
                            device_key_failure("the credential store did not answer in time")};
    std::string service = service_;
    return with_deadline<DeviceKeyResult>(limit_, timeout, [service](GCancellable* cancel) {
      GError* error = nullptr;
      // FALSE without an error means there was nothing to delete.
      secret_password_clear_sync(device_key_schema(), cancel, &error, "service", service.c_str(),
                                 "user", kDeviceKeyUser, nullptr);
      if (error)
        return DeviceKeyResult{false, device_key_failure(cause_of(error, "delete failed"))};
      return DeviceKeyResult{true, {}};
    });
  }

 private:
  std::string service_;
  // Applies to each call separately: with 300 ms, three unanswered calls in a row can take about
  // 900 ms.
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<DeviceKeyStore> platform_device_key_store(const std::string& service,
                                                          std::chrono::milliseconds limit) {
  return std::make_shared<SecretServiceStore>(service, limit);
}

}  // namespace qm
