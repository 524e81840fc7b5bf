/*
 * Turns an unlock password, and for a device-bound vault the device key too, into an encryption
 * key, and opens AES-256-GCM data with a key of that size. Argon2id stretches the password first;
 * HKDF-SHA256 can then mix its output with the device key and the file header. Nothing is kept
 * between calls, and failures come back as values with partial output cleared.
 */
#include "session/vault_crypto.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "session/vault.h"

namespace qm {

namespace {

constexpr size_t kKeySize = kVaultKeySize;
constexpr size_t kNonceSize = kVaultNonceSize;
constexpr size_t kTagSize = kVaultTagSize;
constexpr size_t kHeaderSize = kVaultHeaderSize;
// Names the application, the session vault and format 3; 31 bytes, never changes.
constexpr std::string_view kHkdfInfo = "quillmarch-pos session-vault v3";
static_assert(kHkdfInfo.size() == 31);

}  // namespace

Result<void> fill_random(uint8_t* out, size_t size) {
  // RAND_bytes counts in int, so `size` must not exceed INT_MAX.
  if (RAND_bytes(out, static_cast<int>(size)) != 1)
    return Result<void>::failure(vault_text::kVaultUnavailable);
  return Result<void>::done();
}

// Expects the tag right after the ciphertext: with a 16-byte tag, a `size` of 116 means 100 bytes
// of body. Refused covers a wrong key as well as altered data, since GCM cannot tell them apart.
Decrypt gcm_decrypt(const Secret& key, const uint8_t* nonce, const uint8_t* aad, size_t aad_size,
                    const uint8_t* ciphertext, size_t size, Secret& plaintext) {
  CipherCtx c;
  // The size check keeps the subtraction below from wrapping around.
  if (!c.ctx || key.size() != kKeySize || size < kTagSize) return Decrypt::SetupFailed;
  size_t body = size - kTagSize;
  int len = 0;
  // The nonce length has to be set before the nonce itself is passed in.
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1)
    return Decrypt::SetupFailed;
  // A null output marks these bytes as authenticated only; they must go in before any ciphertext.
  if (aad_size && EVP_DecryptUpdate(c.ctx, nullptr, &len, aad, static_cast<int>(aad_size)) != 1)
    return Decrypt::Refused;
  plaintext.resize(body + 16);
  if (EVP_DecryptUpdate(c.ctx, plaintext.data(), &len, ciphertext, static_cast<int>(body)) != 1) {
    plaintext.clear();
    return Decrypt::Refused;
  }
  size_t total = static_cast<size_t>(len);
  // The tag is compared only in the final call, so the bytes decrypted so far are unproven and are
  // cleared on failure.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<uint8_t*>(ciphertext + body)) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, plaintext.data() + total, &len) != 1) {
    plaintext.clear();
    return Decrypt::Refused;
  }
  total += static_cast<size_t>(len);
  // Shrinking keeps the buffer; the spare bytes were never filled with plaintext past `total`.
  plaintext.resize(total);
  return Decrypt::Ok;
}

Result<Secret> derive_password_key(std::string_view password, const uint8_t* salt, size_t salt_size,
                           VaultCosts costs) {
  Secret out;
  out.resize(kKeySize);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = kKeySize;
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt);
  ctx.saltlen = static_cast<uint32_t>(salt_size);
  ctx.t_cost = costs.t_cost;
  ctx.m_cost = costs.m_cost;
  ctx.lanes = costs.p_cost;
  ctx.threads = costs.p_cost;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // Tested before Argon2 runs because `pwdlen` is already narrowed: 2^32 + 1 bytes would count as
  // 1.
  if (password.size() > UINT32_MAX || argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
    out.clear();
    return Result<Secret>::failure(vault_text::kKeyUnavailable);
  }
  return Result<Secret>::of(std::move(out));
}

// `header` must point to kHeaderSize bytes. It serves as the salt, so changing any header byte
// changes the key; swapping the two input keys would too.
Result<Secret> derive_vault_key(const Secret& password_key, const Secret& device_key,
                        const uint8_t* header) {
  Secret ikm;
  ikm.append(password_key.data(), password_key.size());
  ikm.append(device_key.data(), device_key.size());
  Secret out;
  out.resize(kKeySize);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference, so the fetched KDF can be released here on both paths.
  EVP_KDF_free(kdf);
  bool ok = false;
  if (ctx) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(header),
                                          kHeaderSize),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kHkdfInfo.data()),
                                          kHkdfInfo.size()),
        OSSL_PARAM_construct_end()};
    ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
  }
  if (!ok) {
    out.clear();
    return Result<Secret>::failure(vault_text::kVaultUnavailable);
  }
  return Result<Secret>::of(std::move(out));
}

}  // namespace qm
