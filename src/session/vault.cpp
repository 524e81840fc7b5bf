#include "session/vault.h"

#include <argon2.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "lib/command.h"
#include "lib/runtime.h"
#include "platform/paths.h"

namespace qm {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
// Names the application, the session vault and format 3; 31 bytes, never changes.
constexpr std::string_view kHkdfInfo = "quillmarch-pos session-vault v3";
static_assert(kHkdfInfo.size() == 31);

[[noreturn]] void fail(const char* text) {
  throw CommandError(text);
}

void random_bytes(uint8_t* out, size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) fail(vault_text::kVaultUnavailable);
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

enum class Decrypt { Ok, SetupFailed, Refused };

// AES-256-GCM; `ciphertext` ends with the 16-byte tag.
Decrypt gcm_decrypt(const Secret& key, const uint8_t* nonce, const uint8_t* aad, size_t aad_size,
                    const uint8_t* ciphertext, size_t size, Secret& plaintext) {
  CipherCtx c;
  if (!c.ctx || key.size() != kKeySize || size < kTagSize) return Decrypt::SetupFailed;
  size_t body = size - kTagSize;
  int len = 0;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1)
    return Decrypt::SetupFailed;
  if (aad_size && EVP_DecryptUpdate(c.ctx, nullptr, &len, aad, static_cast<int>(aad_size)) != 1)
    return Decrypt::Refused;
  plaintext.resize(body + 16);
  if (EVP_DecryptUpdate(c.ctx, plaintext.data(), &len, ciphertext, static_cast<int>(body)) != 1) {
    plaintext.clear();
    return Decrypt::Refused;
  }
  size_t total = static_cast<size_t>(len);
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

std::function<std::optional<uint64_t>()>& clock_override() {
  static std::function<std::optional<uint64_t>()> fn;
  return fn;
}

}  // namespace

bool vault_costs_accepted(VaultCosts c) {
  return c.t_cost >= 1 && c.t_cost <= 10 && c.m_cost >= 8192 && c.m_cost <= 1048576 &&
         c.p_cost >= 1 && c.p_cost <= 4;
}

std::optional<uint64_t> unix_now() {
  if (auto& fn = clock_override()) return fn();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void set_unix_clock_for_testing(std::function<std::optional<uint64_t>()> clock) {
  clock_override() = std::move(clock);
}

Secret derive_password_key(std::string_view password, const uint8_t* salt, size_t salt_size,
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
  if (password.size() > UINT32_MAX || argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
    out.clear();
    fail(vault_text::kKeyUnavailable);
  }
  return out;
}

Secret derive_vault_key(const Secret& password_key, const Secret& device_key,
                        const uint8_t* header) {
  Secret ikm;
  ikm.append(password_key.data(), password_key.size());
  ikm.append(device_key.data(), device_key.size());
  Secret out;
  out.resize(kKeySize);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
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
    fail(vault_text::kVaultUnavailable);
  }
  return out;
}

std::vector<uint8_t> encrypt_session_vault(const VaultKey& key, std::string_view plaintext) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + kNonceSize + plaintext.size() + kTagSize);
  out.insert(out.end(), {'Q', 'P', 'V', uint8_t(key.device_key ? '3' : '2')});
  put_u32(out, key.m_cost);
  put_u32(out, key.t_cost);
  put_u32(out, key.p_cost);
  out.insert(out.end(), key.salt.begin(), key.salt.end());
  out.resize(kHeaderSize + kNonceSize);
  random_bytes(out.data() + kHeaderSize, kNonceSize);

  Secret derived;
  if (key.device_key) derived = derive_vault_key(key.password_key, *key.device_key, out.data());
  const Secret& cipher_key = key.device_key ? derived : key.password_key;

  CipherCtx c;
  if (!c.ctx || cipher_key.size() != kKeySize ||
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, cipher_key.data(), out.data() + kHeaderSize) != 1)
    fail(vault_text::kVaultUnavailable);
  int len = 0;
  size_t at = out.size();
  out.resize(at + plaintext.size() + kTagSize);
  if (EVP_EncryptUpdate(c.ctx, nullptr, &len, out.data(), kHeaderSize) != 1 ||
      EVP_EncryptUpdate(c.ctx, out.data() + at, &len,
                        reinterpret_cast<const uint8_t*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    fail(vault_text::kEncryptFailed);
  at += static_cast<size_t>(len);
  if (EVP_EncryptFinal_ex(c.ctx, out.data() + at, &len) != 1) fail(vault_text::kEncryptFailed);
  at += static_cast<size_t>(len);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + at) != 1)
    fail(vault_text::kEncryptFailed);
  out.resize(at + kTagSize);
  return out;
}

bool write_vault_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::path tmp = path;
  tmp.replace_extension(".vault.tmp");
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Makes the rename itself durable; the file is already complete either way.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

VaultKey new_vault_key(std::string_view password) {
  VaultKey key;
  if (RAND_bytes(key.salt.data(), static_cast<int>(key.salt.size())) != 1)
    fail(vault_text::kKeyUnavailable);
  key.password_key =
      derive_password_key(password, key.salt.data(), key.salt.size(), kNewVaultCosts);
  key.m_cost = kNewVaultCosts.m_cost;
  key.t_cost = kNewVaultCosts.t_cost;
  key.p_cost = kNewVaultCosts.p_cost;
  return key;
}

std::optional<std::string> bind_device_key(VaultKey& key, DeviceKeyStore& store) {
  key.device_key.reset();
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

OpenedVault open_session_vault(const std::vector<uint8_t>& bytes, std::string_view password,
                               DeviceKeyStore& store) {
  if (bytes.size() < 4 || bytes[0] != 'Q' || bytes[1] != 'P' || bytes[2] != 'V')
    fail(vault_text::kInvalid);
  const uint8_t version = bytes[3];
  OpenedVault opened;
  Secret plaintext;
  Decrypt result;
  if (version == '1') {
    if (bytes.size() < 48) fail(vault_text::kInvalid);
    Secret password_key =
        derive_password_key(password, bytes.data() + 4, kSaltSize, kFirstFormatCosts);
    result = gcm_decrypt(password_key, bytes.data() + 20, nullptr, 0, bytes.data() + 32,
                         bytes.size() - 32, plaintext);
  } else if (version == '2' || version == '3') {
    if (bytes.size() < 60) fail(vault_text::kInvalid);
    VaultCosts costs{get_u32(bytes.data() + 4), get_u32(bytes.data() + 8),
                     get_u32(bytes.data() + 12)};
    if (!vault_costs_accepted(costs)) fail(vault_text::kInvalid);
    VaultKey& key = opened.key;
    key.m_cost = costs.m_cost;
    key.t_cost = costs.t_cost;
    key.p_cost = costs.p_cost;
    std::memcpy(key.salt.data(), bytes.data() + 16, kSaltSize);
    if (version == '3') {
      DeviceKeyRead read = store.read_device_key();
      if (read.kind == DeviceKeyRead::Kind::Missing) fail(vault_text::kOtherDevice);
      if (read.kind != DeviceKeyRead::Kind::Found || read.key.size() != kDeviceKeySize)
        fail(vault_text::kStoreFailedOnOpen);
      key.device_key = std::move(read.key);
    }
    key.password_key = derive_password_key(password, key.salt.data(), kSaltSize, costs);
    Secret derived;
    if (key.device_key) derived = derive_vault_key(key.password_key, *key.device_key, bytes.data());
    result =
        gcm_decrypt(key.device_key ? derived : key.password_key, bytes.data() + 32, bytes.data(),
                    kHeaderSize, bytes.data() + 44, bytes.size() - 44, plaintext);
  } else {
    fail(vault_text::kInvalid);
  }
  if (result == Decrypt::SetupFailed) fail(vault_text::kInvalid);
  if (result == Decrypt::Refused) fail(vault_text::kWrongPassword);

  try {
    opened.session = read_session_json(plaintext.view());
  } catch (const CommandError&) {
    fail(vault_text::kInvalid);
  }
  plaintext.clear();

  if (version == '2') {
    opened.warning = bind_device_key(opened.key, store);
    opened.upgraded = opened.key.device_key.has_value();
  } else if (version == '1') {
    opened.key = new_vault_key(password);
    opened.warning = bind_device_key(opened.key, store);
    opened.upgraded = true;
  }
  return opened;
}

std::filesystem::path session_vault_path(const std::string& identifier) {
  auto dir = private_app_data_dir(identifier);
  if (!dir) fail(vault_text::kStorageUnavailable);
  return *dir / "session.vault";
}

std::optional<std::string> persist_session(const std::string& identifier, ActiveSession& active) {
  if (!active.vault_key) {
    active.vault_save_failed = false;
    return std::nullopt;
  }
  try {
    auto now = unix_now();
    if (!now) throw CommandError("clock before 1970");
    active.session.last_seen = std::max(active.session.last_seen, *now);
    Secret plaintext = write_session_json(active.session);
    std::vector<uint8_t> bytes = encrypt_session_vault(*active.vault_key, plaintext.view());
    plaintext.clear();
    if (!write_vault_file(session_vault_path(identifier), bytes))
      throw CommandError("write failed");
    active.vault_save_failed = false;
    return std::nullopt;
  } catch (const std::exception&) {
    active.vault_save_failed = true;
    return std::string(vault_text::kSaveWarning);
  }
}

void delete_session_vault(const std::string& identifier) {
  std::filesystem::path path = session_vault_path(identifier);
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
    struct stat st;
    // A vault that is still there (its deletion failed) keeps the key that opens it.
    if (::lstat(path.c_str(), &st) == 0) return std::nullopt;
    if (!store.delete_device_key_entry().ok) return std::string(vault_text::kKeyNotDeletedWarning);
    return std::nullopt;
  });
}

}  // namespace qm
