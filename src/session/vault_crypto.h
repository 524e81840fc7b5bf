#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/result.h"
#include "lib/secret.h"

namespace qm {

// The vault's cryptography: Argon2id for the password, HKDF-SHA256 to mix in the device key,
// AES-256-GCM for the contents. A failure is answered as the cashier's message.

inline constexpr size_t kVaultKeySize = 32;
inline constexpr size_t kVaultNonceSize = 12;
inline constexpr size_t kVaultTagSize = 16;
inline constexpr size_t kVaultHeaderSize = 32;  // the HKDF salt: the file's header as written

// Argon2id costs of every new vault, and of the first format.
struct VaultCosts {
  uint32_t m_cost;
  uint32_t t_cost;
  uint32_t p_cost;
};
inline constexpr VaultCosts kNewVaultCosts{65536, 3, 1};
inline constexpr VaultCosts kFirstFormatCosts{19456, 2, 1};

// "Vault key unavailable" when Argon2id refuses the costs or fails.
Result<Secret> derive_password_key(std::string_view password, const uint8_t* salt, size_t salt_size,
                           VaultCosts costs);
// HKDF-SHA256 over password key + device key, salted with the 32 header bytes; "Vault
// unavailable" when the digest cannot be had.
Result<Secret> derive_vault_key(const Secret& password_key, const Secret& device_key,
                        const uint8_t* header);

// Cryptographically random bytes; "Vault unavailable" when none can be had.
Result<void> fill_random(uint8_t* out, size_t size);

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

enum class Decrypt { Ok, SetupFailed, Refused };

// AES-256-GCM; `ciphertext` ends with the 16-byte tag. `plaintext` is wiped on refusal.
Decrypt gcm_decrypt(const Secret& key, const uint8_t* nonce, const uint8_t* aad, size_t aad_size,
                    const uint8_t* ciphertext, size_t size, Secret& plaintext);

}  // namespace qm
