/*
 * Turns a session's plaintext into sealed vault bytes and back, working on bytes in memory;
 * reading and writing the file is left to the caller. new_vault_key runs the slow password hash
 * once, and encrypt_session_vault then reuses the kept key at every write, changing just the
 * nonce. open_session_vault checks the header, derives the same keys from it, decrypts and parses.
 * For an older format it also hands back a key for the rewrite and tells through `upgraded`
 * whether one is due.
 */
#include <openssl/rand.h>

#include <cstring>

#include "session/vault.h"
#include "session/vault_crypto.h"

namespace qm {

// The vault file: "QPV" and a format digit; formats 2 and 3 carry the Argon2id costs (three
// little-endian u32), the 16-byte salt, then at byte 32 the 12-byte nonce and the sealed
// contents. Format 3 also mixes in the device key; format 1 (salt, nonce, contents at byte 32)
// is read only, and rewritten as a newer one.

namespace {

constexpr size_t kHeaderSize = kVaultHeaderSize;
constexpr size_t kNonceSize = kVaultNonceSize;
constexpr size_t kTagSize = kVaultTagSize;
constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = kVaultKeySize;

using Bytes = std::vector<uint8_t>;

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Each byte is widened before its shift, so a top byte of 0x80 or more cannot land in the sign bit
// of an int.
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// m_cost counts KiB, so the range is 8 MiB to 1 GiB. The costs come from a header that nothing has
// authenticated yet, and these bounds cap the memory and time that opening a file can take.
bool vault_costs_accepted(VaultCosts c) {
  return c.t_cost >= 1 && c.t_cost <= 10 && c.m_cost >= 8192 && c.m_cost <= 1048576 &&
         c.p_cost >= 1 && c.p_cost <= 4;
}

Result<Bytes> encrypt_session_vault(const VaultKey& key, std::string_view plaintext) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + kNonceSize + plaintext.size() + kTagSize);
  out.insert(out.end(), {'Q', 'P', 'V', uint8_t(key.device_key ? '3' : '2')});
  put_u32(out, key.m_cost);
  put_u32(out, key.t_cost);
  put_u32(out, key.p_cost);
  out.insert(out.end(), key.salt.begin(), key.salt.end());
  // 4 + 12 + 16 bytes fill the header to 32; growing to 44 makes room for the nonce. It must be
  // new at every write, because the key stays the same and GCM breaks down when a nonce repeats
  // under one key.
  out.resize(kHeaderSize + kNonceSize);
  if (Result<void> nonce = fill_random(out.data() + kHeaderSize, kNonceSize); !nonce)
    return Result<Bytes>::failure(nonce.error());

  Secret derived;
  if (key.device_key) {
    // All 32 header bytes must be in place by now: they salt this derivation, and opening repeats
    // it over the bytes of the file.
    Result<Secret> mixed = derive_vault_key(key.password_key, *key.device_key, out.data());
    if (!mixed) return Result<Bytes>::failure(mixed.error());
    derived = std::move(mixed.value());
  }
  const Secret& cipher_key = key.device_key ? derived : key.password_key;

  CipherCtx c;
  // OpenSSL takes the key as a bare pointer, so its length is checked here first. The nonce length
  // has to be set before the nonce is passed.
  if (!c.ctx || cipher_key.size() != kKeySize ||
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, cipher_key.data(), out.data() + kHeaderSize) != 1)
    return Result<Bytes>::failure(vault_text::kVaultUnavailable);
  int len = 0;
  size_t at = out.size();
  out.resize(at + plaintext.size() + kTagSize);
  // A null output marks the header as associated data: authenticated, not encrypted. It must go in
  // before the plaintext.
  if (EVP_EncryptUpdate(c.ctx, nullptr, &len, out.data(), kHeaderSize) != 1 ||
      EVP_EncryptUpdate(c.ctx, out.data() + at, &len,
                        reinterpret_cast<const uint8_t*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    return Result<Bytes>::failure(vault_text::kEncryptFailed);
  at += static_cast<size_t>(len);
  if (EVP_EncryptFinal_ex(c.ctx, out.data() + at, &len) != 1)
    return Result<Bytes>::failure(vault_text::kEncryptFailed);
  at += static_cast<size_t>(len);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + at) != 1)
    return Result<Bytes>::failure(vault_text::kEncryptFailed);
  out.resize(at + kTagSize);
  return Result<Bytes>::of(std::move(out));
}

Result<VaultKey> new_vault_key(std::string_view password) {
  VaultKey key;
  if (RAND_bytes(key.salt.data(), static_cast<int>(key.salt.size())) != 1)
    return Result<VaultKey>::failure(vault_text::kKeyUnavailable);
  Result<Secret> derived =
      derive_password_key(password, key.salt.data(), key.salt.size(), kNewVaultCosts);
  if (!derived) return Result<VaultKey>::failure(derived.error());
  key.password_key = std::move(derived.value());
  key.m_cost = kNewVaultCosts.m_cost;
  key.t_cost = kNewVaultCosts.t_cost;
  key.p_cost = kNewVaultCosts.p_cost;
  return Result<VaultKey>::of(std::move(key));
}

Result<OpenedVault> open_session_vault(const std::vector<uint8_t>& bytes,
                                       std::string_view password, DeviceKeyStore& store) {
  auto fail = [](const std::string& text) { return Result<OpenedVault>::failure(text); };
  if (bytes.size() < 4 || bytes[0] != 'Q' || bytes[1] != 'P' || bytes[2] != 'V')
    return fail(vault_text::kInvalid);
  const uint8_t version = bytes[3];
  OpenedVault opened;
  Secret plaintext;
  Decrypt result;
  if (version == '1') {
    // The smallest format 1 file: 4 + 16 salt + 12 nonce + 16 tag = 48. For the newer formats it
    // is 32 + 12 + 16 = 60.
    if (bytes.size() < 48) return fail(vault_text::kInvalid);
    Result<Secret> password_key =
        derive_password_key(password, bytes.data() + 4, kSaltSize, kFirstFormatCosts);
    if (!password_key) return fail(password_key.error());
    result = gcm_decrypt(password_key.value(), bytes.data() + 20, nullptr, 0, bytes.data() + 32,
                         bytes.size() - 32, plaintext);
  } else if (version == '2' || version == '3') {
    if (bytes.size() < 60) return fail(vault_text::kInvalid);
    VaultCosts costs{get_u32(bytes.data() + 4), get_u32(bytes.data() + 8),
                     get_u32(bytes.data() + 12)};
    if (!vault_costs_accepted(costs)) return fail(vault_text::kInvalid);
    VaultKey& key = opened.key;
    key.m_cost = costs.m_cost;
    key.t_cost = costs.t_cost;
    key.p_cost = costs.p_cost;
    std::memcpy(key.salt.data(), bytes.data() + 16, kSaltSize);
    // The store is asked before the password is hashed, so a vault from another device fails
    // without the wait.
    if (version == '3') {
      DeviceKeyRead read = store.read_device_key();
      if (read.kind == DeviceKeyRead::Kind::Missing) return fail(vault_text::kOtherDevice);
      if (read.kind != DeviceKeyRead::Kind::Found || read.key.size() != kDeviceKeySize)
        return fail(vault_text::kStoreFailedOnOpen);
      key.device_key_epoch = device_key_deletions();
      key.device_key = std::move(read.key);
    }
    Result<Secret> password_key =
        derive_password_key(password, key.salt.data(), kSaltSize, costs);
    if (!password_key) return fail(password_key.error());
    key.password_key = std::move(password_key.value());
    Secret derived;
    if (key.device_key) {
      Result<Secret> mixed = derive_vault_key(key.password_key, *key.device_key, bytes.data());
      if (!mixed) return fail(mixed.error());
      derived = std::move(mixed.value());
    }
    result =
        gcm_decrypt(key.device_key ? derived : key.password_key, bytes.data() + 32, bytes.data(),
                    kHeaderSize, bytes.data() + 44, bytes.size() - 44, plaintext);
  } else {
    return fail(vault_text::kInvalid);
  }
  if (result == Decrypt::SetupFailed) return fail(vault_text::kInvalid);
  // The tag cannot tell a wrong password from a wrong device key or altered bytes, so all of them
  // get this answer.
  if (result == Decrypt::Refused) return fail(vault_text::kWrongPassword);

  Result<Session> session = read_session_json(plaintext.view());
  plaintext.clear();
  if (!session) return fail(vault_text::kInvalid);
  opened.session = std::move(session.value());

  // Format 2 keeps its salt and costs and is rewritten only if a device key was bound; otherwise
  // it would come out as format 2 again. Format 1 gets a fresh salt and the new costs, so it is
  // due for a rewrite either way.
  if (version == '2') {
    opened.warning = bind_device_key(opened.key, store);
    opened.upgraded = opened.key.device_key.has_value();
  } else if (version == '1') {
    Result<VaultKey> fresh = new_vault_key(password);
    if (!fresh) return fail(fresh.error());
    opened.key = std::move(fresh.value());
    opened.warning = bind_device_key(opened.key, store);
    opened.upgraded = true;
  }
  return Result<OpenedVault>::of(std::move(opened));
}

}  // namespace qm
