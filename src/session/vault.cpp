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
#include "lib/command.h"
#include "lib/runtime.h"
#include "platform/paths.h"

namespace qm {

namespace {

[[noreturn]] void fail(const char* text) {
  throw CommandError(text);
}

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
void rebind_after_deletion(VaultKey& key, DeviceKeyStore& store) {
  const uint64_t deletions = g_device_key_deletions.load();
  if (!key.device_key || key.device_key_epoch == deletions) return;
  DeviceKeyRead read = store.read_device_key();
  if (read.kind == DeviceKeyRead::Kind::Found && read.key.size() == kDeviceKeySize) {
    if (!(read.key == *key.device_key)) key.device_key = std::move(read.key);
  } else if (read.kind == DeviceKeyRead::Kind::Missing) {
    if (!store.store_device_key(*key.device_key).ok) throw CommandError(vault_text::kKeyUnavailable);
  } else {
    throw CommandError(vault_text::kKeyUnavailable);
  }
  key.device_key_epoch = deletions;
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

PreparedVaultKey prepare_vault_key(DeviceKeyStore& store, Secret password) {
  PreparedVaultKey out{new_vault_key(password.view()), std::nullopt};
  password.clear();
  out.warning = bind_device_key(out.key, store);
  return out;
}

std::filesystem::path session_vault_path(const std::string& identifier) {
  auto dir = private_app_data_dir(identifier);
  if (!dir) fail(vault_text::kStorageUnavailable);
  return *dir / "session.vault";
}

std::optional<std::string> persist_session(const std::string& identifier, DeviceKeyStore& store,
                                           ActiveSession& active) {
  if (!active.vault_key) {
    active.vault_save_failed = false;
    return std::nullopt;
  }
  try {
    auto now = unix_now();
    if (!now) throw CommandError("clock before 1970");
    active.session.last_seen = std::max(active.session.last_seen, *now);
    std::filesystem::path path = session_vault_path(identifier);
    std::lock_guard lock(vault_files_mutex());
    rebind_after_deletion(*active.vault_key, store);
    Secret plaintext = write_session_json(active.session);
    std::vector<uint8_t> bytes = encrypt_session_vault(*active.vault_key, plaintext.view());
    plaintext.clear();
    if (!write_vault_file(path, bytes)) throw CommandError("write failed");
    active.vault_save_failed = false;
    return std::nullopt;
  } catch (const std::exception&) {
    active.vault_save_failed = true;
    return std::string(vault_text::kSaveWarning);
  }
}

void delete_session_vault(const std::string& identifier) {
  std::filesystem::path path = session_vault_path(identifier);
  std::lock_guard lock(vault_files_mutex());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(vault_text::kClearFailed);
}

std::optional<std::string> delete_device_key(const std::string& identifier, DeviceKeyStore& store) {
  std::filesystem::path path;
  try {
    path = session_vault_path(identifier);
  } catch (const CommandError&) {
    return std::nullopt;
  }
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
