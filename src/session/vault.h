#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.h"
#include "lib/result.h"
#include "platform/device_key_store.h"
#include "session/session_state.h"
#include "session/vault_crypto.h"

namespace qm {

// Messages of the vault and the device key, as the cashier sees them.
namespace vault_text {
inline constexpr const char* kStorageUnavailable = "Application storage unavailable";
inline constexpr const char* kClearFailed = "Unable to clear saved session";
inline constexpr const char* kInvalid = "Saved session is invalid. Sign in again.";
inline constexpr const char* kWrongPassword =
    "Unable to unlock. Use this device's unlock password.";
inline constexpr const char* kOtherDevice =
    "This saved session belongs to another device or was signed out. Sign in again.";
inline constexpr const char* kStoreFailedOnOpen =
    "Secure device storage is unavailable, so the saved session cannot be opened. Unlock the "
    "system keychain and try again, or sign in again.";
inline constexpr const char* kKeyUnavailable = "Vault key unavailable";
inline constexpr const char* kVaultUnavailable = "Vault unavailable";
inline constexpr const char* kEncryptFailed = "Vault encryption failed";
inline constexpr const char* kSaveWarning =
    "This device could not save the renewed sign-in. Keep the app open and online; if it closes "
    "you may need to sign in again.";
inline constexpr const char* kPasswordOnlyWarning =
    "Secure device storage is unavailable, so the saved session is protected by the unlock "
    "password only. Enable the system keychain (or secret service) to bind it to this device.";
inline constexpr const char* kKeyNotDeletedWarning =
    "The saved session was removed, but this device's secure storage key could not be deleted.";
}  // namespace vault_text

// The costs a stored header may carry; anything else is a damaged file.
bool vault_costs_accepted(VaultCosts costs);

// The file's bytes, or "Vault unavailable" (cipher set-up) or "Vault encryption failed".
Result<std::vector<uint8_t>> encrypt_session_vault(const VaultKey& key, std::string_view plaintext);

// Atomic replacement through "<path>.tmp": the old file stays until the rename.
bool write_vault_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A key for a new vault, or "Vault key unavailable".
Result<VaultKey> new_vault_key(std::string_view password);

// How many device-key entries this process has deleted; a key read from the store is current
// until the count moves.
uint64_t device_key_deletions();

// Gives `key` a device key (reusing the stored one, or creating it) or leaves it without one
// and answers the password-only warning.
std::optional<std::string> bind_device_key(VaultKey& key, DeviceKeyStore& store);

struct PreparedVaultKey {
  VaultKey key;
  std::optional<std::string> warning;
};
// A new remembered session's key: Argon2id, then device binding. Wipes the password.
Result<PreparedVaultKey> prepare_vault_key(DeviceKeyStore& store, Secret password);

struct OpenedVault {
  Session session;
  VaultKey key;
  bool upgraded = false;
  std::optional<std::string> warning;
};
// The session and its key, or the cashier's message.
Result<OpenedVault> open_session_vault(const std::vector<uint8_t>& bytes,
                                       std::string_view password, DeviceKeyStore& store);

// The vault file of application `identifier`; creates the folder. Or "Application storage
// unavailable".
Result<std::filesystem::path> session_vault_path(const std::string& identifier);

// Writes a remembered session; answers the save warning instead of failing. `store` is read only
// when a device key was deleted since the session's key was bound, so the vault written stays
// one this device can open.
std::optional<std::string> persist_session(const std::string& identifier, DeviceKeyStore& store,
                                           ActiveSession& active);

// Fails with "Application storage unavailable" or "Unable to clear saved session".
Result<void> delete_session_vault(const std::string& identifier);

// Removes the device-key entry once the vault file is gone; answers a warning on failure.
std::optional<std::string> delete_device_key(const std::string& identifier, DeviceKeyStore& store);


}  // namespace qm
