#include "session/vault.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "lib/atomic_file.h"
#include "lib/runtime.h"
#include "platform/paths.h"

namespace qm {

namespace {

// Vault file writes and deletions, and device-key deletions, one at a time in the process: two
// writers would share the one temporary file, and a key deleted between a sign-in binding it and
// the vault being written would leave a vault nothing can open.
std::mutex& vault_files_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::atomic<uint64_t> g_device_key_deletions{0};

// Under the vault lock, before a device-bound vault is written: when a device key was deleted
// since this key was read, the store's current key is used (or this one put back), so the file
// written is always one the store can open.
Result<void> rebind_after_deletion(VaultKey& key, DeviceKeyStore& store) {
  const uint64_t deletions = g_device_key_deletions.load();
  if (!key.device_key || key.device_key_epoch == deletions) return Result<void>::done();
  DeviceKeyRead read = store.read_device_key();
  if (read.kind == DeviceKeyRead::Kind::Found && read.key.size() == kDeviceKeySize) {
    if (!(read.key == *key.device_key)) key.device_key = std::move(read.key);
  } else if (read.kind != DeviceKeyRead::Kind::Missing ||
             !store.store_device_key(*key.device_key).ok) {
    return Result<void>::failure(vault_text::kKeyUnavailable);
  }
  key.device_key_epoch = deletions;
  return Result<void>::done();
}

}  // namespace

uint64_t device_key_deletions() {
  return g_device_key_deletions.load();
}

bool write_vault_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  return write_file_atomically(path, bytes);
}

std::optional<std::string> bind_device_key(VaultKey& key, DeviceKeyStore& store) {
  key.device_key.reset();
  key.device_key_epoch = g_device_key_deletions.load();
  DeviceKeyRead read = store.read_device_key();
  if (read.kind == DeviceKeyRead::Kind::Found && read.key.size() == kDeviceKeySize) {
    key.device_key = std::move(read.key);
    return std::nullopt;
  }
  if (read.kind == DeviceKeyRead::Kind::Missing) {
    Secret fresh;
    fresh.resize(kDeviceKeySize);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) == 1 &&
        store.store_device_key(fresh).ok) {
      DeviceKeyRead back = store.read_device_key();
      if (back.kind == DeviceKeyRead::Kind::Found && back.key == fresh) {
        key.device_key = std::move(fresh);
        return std::nullopt;
      }
    }
  }
  return std::string(vault_text::kPasswordOnlyWarning);
}

Result<PreparedVaultKey> prepare_vault_key(DeviceKeyStore& store, Secret password) {
  Result<VaultKey> key = new_vault_key(password.view());
  password.clear();
  if (!key) return Result<PreparedVaultKey>::failure(key.error());
  PreparedVaultKey out{std::move(key.value()), std::nullopt};
  out.warning = bind_device_key(out.key, store);
  return Result<PreparedVaultKey>::of(std::move(out));
}

Result<std::filesystem::path> session_vault_path(const std::string& identifier) {
  auto dir = private_app_data_dir(identifier);
  if (!dir) return Result<std::filesystem::path>::failure(vault_text::kStorageUnavailable);
  return Result<std::filesystem::path>::of(*dir / "session.vault");
}

namespace {

bool write_session_vault(const std::string& identifier, DeviceKeyStore& store,
                         ActiveSession& active) {
  auto now = unix_now();
  if (!now) return false;
  active.session.last_seen = std::max(active.session.last_seen, *now);
  Result<std::filesystem::path> path = session_vault_path(identifier);
  if (!path) return false;
  std::lock_guard lock(vault_files_mutex());
  if (!rebind_after_deletion(*active.vault_key, store)) return false;
  Secret plaintext = write_session_json(active.session);
  Result<std::vector<uint8_t>> bytes = encrypt_session_vault(*active.vault_key, plaintext.view());
  plaintext.clear();
  return bytes && write_vault_file(path.value(), bytes.value());
}

}  // namespace

std::optional<std::string> persist_session(const std::string& identifier, DeviceKeyStore& store,
                                           ActiveSession& active) {
  if (!active.vault_key) {
    active.vault_save_failed = false;
    return std::nullopt;
  }
  try {
    active.vault_save_failed = !write_session_vault(identifier, store, active);
  } catch (const std::exception&) {
    active.vault_save_failed = true;  // the session's JSON could not be written, or no memory
  }
  if (active.vault_save_failed) return std::string(vault_text::kSaveWarning);
  return std::nullopt;
}

Result<void> delete_session_vault(const std::string& identifier) {
  Result<std::filesystem::path> path = session_vault_path(identifier);
  if (!path) return Result<void>::failure(path.error());
  std::lock_guard lock(vault_files_mutex());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return Result<void>::failure(vault_text::kClearFailed);
  return Result<void>::done();
}

std::optional<std::string> delete_device_key(const std::string& identifier, DeviceKeyStore& store) {
  Result<std::filesystem::path> vault = session_vault_path(identifier);
  if (!vault) return std::nullopt;
  const std::filesystem::path& path = vault.value();
  return run_blocking([&]() -> std::optional<std::string> {
    std::lock_guard lock(vault_files_mutex());
    struct stat st;
    // A vault that is there (its deletion failed, or a sign-in wrote a new one meanwhile) keeps
    // the key that opens it.
    if (::lstat(path.c_str(), &st) == 0) return std::nullopt;
    // Counted before the deletion: a writer that reads the count afterwards checks the store.
    g_device_key_deletions.fetch_add(1);
    if (!store.delete_device_key_entry().ok) return std::string(vault_text::kKeyNotDeletedWarning);
    return std::nullopt;
  });
}

}  // namespace qm
