/*
 * Checks the vault from two sides: its bytes, and its life on disk. The builders below make files
 * with direct Argon2 and OpenSSL calls, and the format tests feed them to open_session_vault. The
 * VaultFiles tests go through persist_session, write_vault_file and the delete functions in a
 * temporary folder, some of them with two threads. A fake device key store stands in for the
 * system's, and its entry, counters and failure switches are set or read directly. Functions that
 * return an optional warning are checked with EXPECT_FALSE when they should succeed.
 */
#include "session/vault.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "session/fake_device_key_store.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using testing::FakeDeviceKeyStore;

const std::string kPassword = "correct horse";
const std::string kPlain =
    R"({"base":"https://shop.example","access_token":"AT-1","refresh_token":"RT-1","principal":{"kind":"member"},"offline_context":null,"cached_at":5,"last_seen":7})";

// Builds vault files independently of the code under test, straight from the published
// algorithms, so the tests pin the file format itself.
std::vector<uint8_t> argon2(const std::string& pw, const uint8_t* salt, VaultCosts c) {
  std::vector<uint8_t> out(32);
  // The library takes time cost before memory cost, the reverse of the field order in VaultCosts.
  EXPECT_EQ(argon2id_hash_raw(c.t_cost, c.m_cost, c.p_cost, pw.data(), pw.size(), salt, 16,
                              out.data(), out.size()),
            ARGON2_OK);
  return out;
}

std::vector<uint8_t> hkdf(const std::vector<uint8_t>& ikm, const uint8_t* salt) {
  std::vector<uint8_t> out(32);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  // The info string is part of the key: one changed character here or in derive_vault_key and
  // format 3 files no longer open. The 31 passed below counts its characters without the closing
  // NUL.
  char info[] = "quillmarch-pos session-vault v3";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), 32),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, 31), OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

// Appends ciphertext and tag to `out`. Callers pass a nonce and associated data that point into
// `out` itself, so both must be used up before the resize, which may move the buffer.
void gcm(const std::vector<uint8_t>& key, const uint8_t* nonce, const uint8_t* aad, size_t aad_size,
         const std::string& plain, std::vector<uint8_t>& out) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
  if (aad_size) EVP_EncryptUpdate(c, nullptr, &len, aad, static_cast<int>(aad_size));
  size_t at = out.size();
  out.resize(at + plain.size() + 16);
  EVP_EncryptUpdate(c, out.data() + at, &len, reinterpret_cast<const uint8_t*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, out.data() + at + len, &len);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + at + plain.size());
  EVP_CIPHER_CTX_free(c);
}

// The lowest costs vault_costs_accepted lets through, which keeps the many hashes in these tests
// short.
constexpr VaultCosts kCheap{8192, 1, 1};

// Salt at bytes 4 to 19, nonce at 20 to 31, contents from 32, with no associated data. Salt and
// nonce are fixed, so equal arguments give equal files.
std::vector<uint8_t> build_v1(const std::string& pw, const std::string& plain) {
  std::vector<uint8_t> out = {'Q', 'P', 'V', '1'};
  for (int i = 0; i < 16; ++i) out.push_back(uint8_t(0xA0 + i));  // salt
  for (int i = 0; i < 12; ++i) out.push_back(uint8_t(0x10 + i));  // nonce
  auto key = argon2(pw, out.data() + 4, kFirstFormatCosts);
  gcm(key, out.data() + 20, nullptr, 0, plain, out);
  return out;
}

// Version '3' needs a non-null `device_key`; version '2' ignores it. The costs are written as
// given, without a check against the accepted bounds.
std::vector<uint8_t> build_v23(char version, const std::string& pw, const std::string& plain,
                               VaultCosts c = kCheap, const Secret* device_key = nullptr) {
  std::vector<uint8_t> out = {'Q', 'P', 'V', uint8_t(version)};
  for (uint32_t v : {c.m_cost, c.t_cost, c.p_cost})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  for (int i = 0; i < 16; ++i) out.push_back(uint8_t(0x30 + i));
  for (int i = 0; i < 12; ++i) out.push_back(uint8_t(0x50 + i));
  auto key = argon2(pw, out.data() + 16, c);
  if (version == '3') {
    // The order matters: password key first, then device key, 64 bytes in all for a 32-byte device
    // key. The salt is the whole header, so the magic, digit and costs feed the key too.
    std::vector<uint8_t> ikm = key;
    ikm.insert(ikm.end(), device_key->data(), device_key->data() + device_key->size());
    key = hkdf(ikm, out.data());
  }
  gcm(key, out.data() + 32, out.data(), 32, plain, out);
  return out;
}

// Keys made with different fill values differ in every byte, yet all have the right length.
Secret device_key_bytes(uint8_t fill) {
  std::vector<uint8_t> b(32, fill);
  return Secret(b.data(), b.size());
}

// Folds success and failure into one string, so a single EXPECT_EQ covers both and a mismatch
// prints the message that came back.
std::string open_error(const std::vector<uint8_t>& bytes, DeviceKeyStore& store,
                       const std::string& pw = kPassword) {
  Result<OpenedVault> opened = open_session_vault(bytes, pw, store);
  return opened ? "opened" : opened.error();
}

// Gives each test its own data folder. The vault path is spelled out here instead of asking
// session_vault_path, so the tests also pin where the file lands.
class VaultFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/qm-vault-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    // The clock override outlives a single test, so it is dropped here before the next one runs.
    set_unix_clock_for_testing(nullptr);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path vault() const { return dir_ / "com.test.app" / "session.vault"; }
  std::vector<uint8_t> read_vault() const {
    std::ifstream in(vault(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  const std::string id_ = "com.test.app";
  fs::path dir_;
};

TEST(VaultFormat, DamagedOrForeignFilesAreInvalidBeforeAnyHashing) {
  FakeDeviceKeyStore store;
  auto good = build_v23('2', kPassword, kPlain);
  // An empty plaintext gives exactly 48 bytes, the shortest format 1 file, so the 47-byte case
  // below is one byte short. The 59-byte case is one short of 60 in the same way.
  auto v1 = build_v1(kPassword, "");
  // A full-length, otherwise good file, so only the digit can be the reason for refusing it.
  std::vector<uint8_t> v4 = good;
  v4[3] = '4';
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"three bytes", {'Q', 'P', 'V'}},
      {"version 4", v4},
      {"59 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 59)},
      {"v1 of 47 bytes", std::vector<uint8_t>(v1.begin(), v1.begin() + 47)},
  };
  for (auto& c : cases) EXPECT_EQ(open_error(c.bytes, store), vault_text::kInvalid) << c.name;
  EXPECT_EQ(store.reads, 0);

  // Exactly 60 bytes passes the length rule: its ciphertext is a tag alone, which fails to open.
  std::vector<uint8_t> sixty(good.begin(), good.begin() + 60);
  EXPECT_EQ(open_error(sixty, store), vault_text::kWrongPassword);
}

// The first two rows sit on the lower and upper corner of the accepted range. Each other row puts
// one field a single step outside and keeps the rest valid, so no bound can hide behind another.
TEST(VaultFormat, CostBounds) {
  struct Case {
    VaultCosts costs;
    bool accepted;
  } cases[] = {{{8192, 1, 1}, true},     {{1048576, 10, 4}, true}, {{8191, 3, 1}, false},
               {{1048577, 3, 1}, false}, {{65536, 11, 1}, false},  {{65536, 0, 1}, false},
               {{65536, 3, 5}, false},   {{65536, 3, 0}, false}};
  for (auto& c : cases)
    EXPECT_EQ(vault_costs_accepted(c.costs), c.accepted)
        << c.costs.m_cost << "/" << c.costs.t_cost << "/" << c.costs.p_cost;

  // Out-of-bounds headers are refused as damaged without running Argon2id.
  FakeDeviceKeyStore store;
  for (VaultCosts c : {VaultCosts{65536, 11, 1}, VaultCosts{8191, 3, 1}, VaultCosts{65536, 3, 5}}) {
    // The costs are patched into a finished file, which also spoils its key and associated data.
    // Without the bounds check these files would be hashed and answered with kWrongPassword, so
    // kInvalid shows the check came first.
    auto bytes = build_v23('2', kPassword, kPlain);
    for (int i = 0; i < 4; ++i) {
      bytes[4 + i] = uint8_t(c.m_cost >> (8 * i));
      bytes[8 + i] = uint8_t(c.t_cost >> (8 * i));
      bytes[12 + i] = uint8_t(c.p_cost >> (8 * i));
    }
    EXPECT_EQ(open_error(bytes, store), vault_text::kInvalid);
  }
}

TEST(VaultFormat, OpensFilesOfEveryVersionBuiltFromTheAlgorithms) {
  Secret dk = device_key_bytes(7);
  FakeDeviceKeyStore store;
  store.entry = dk;
  auto v3 = open_session_vault(build_v23('3', kPassword, kPlain, kCheap, &dk), kPassword, store)
                .value();
  EXPECT_EQ(v3.session.base, "https://shop.example");
  EXPECT_EQ(v3.session.access_token.view(), "AT-1");
  EXPECT_EQ(v3.session.refresh_token.view(), "RT-1");
  EXPECT_EQ(v3.session.principal, Json({{"kind", "member"}}));
  EXPECT_EQ(v3.session.cached_at, 5u);
  EXPECT_EQ(v3.session.last_seen, 7u);
  // Format 3 is the newest, so nothing is due for a rewrite, and the costs that come back are
  // those of the file, not kNewVaultCosts.
  EXPECT_FALSE(v3.upgraded);
  EXPECT_FALSE(v3.warning);
  EXPECT_EQ(v3.key.m_cost, kCheap.m_cost);
  ASSERT_TRUE(v3.key.device_key);
  EXPECT_EQ(*v3.key.device_key, dk);

  auto v2 = open_session_vault(build_v23('2', kPassword, kPlain), kPassword, store).value();
  EXPECT_EQ(v2.session.refresh_token.view(), "RT-1");
  auto v1 = open_session_vault(build_v1(kPassword, kPlain), kPassword, store).value();
  EXPECT_EQ(v1.session.access_token.view(), "AT-1");
}

TEST(VaultFormat, WrongPasswordDeviceKeyOrHeaderFailToUnlock) {
  Secret dk = device_key_bytes(7);
  FakeDeviceKeyStore store;
  store.entry = dk;
  auto v3 = build_v23('3', kPassword, kPlain, kCheap, &dk);
  EXPECT_EQ(open_error(v3, store, "wrong password"), vault_text::kWrongPassword);
  // The first and last byte of the salt. A flipped bit there changes the password hash, the HKDF
  // salt and the associated data, while the length, digit and cost checks still pass.
  for (size_t at : {16u, 31u}) {
    auto flipped = v3;
    flipped[at] ^= 1;
    EXPECT_EQ(open_error(flipped, store), vault_text::kWrongPassword) << "salt byte " << at;
  }
  // This key has the right length, so it gets past the size check and fails only at the tag.
  store.entry = device_key_bytes(8);
  EXPECT_EQ(open_error(v3, store), vault_text::kWrongPassword);
  EXPECT_EQ(open_error(build_v1(kPassword, kPlain), store, "nope"), vault_text::kWrongPassword);
}

// Three ways to lack the key, told apart before any decryption: no entry, a store that cannot be
// read, and an entry of 16 bytes instead of 32. The last counts as a store failure, not as another
// device.
TEST(VaultFormat, DeviceBoundVaultWithoutItsKey) {
  Secret dk = device_key_bytes(7);
  auto v3 = build_v23('3', kPassword, kPlain, kCheap, &dk);
  FakeDeviceKeyStore missing;
  EXPECT_EQ(open_error(v3, missing), vault_text::kOtherDevice);
  FakeDeviceKeyStore failing;
  failing.fail_read = true;
  EXPECT_EQ(open_error(v3, failing), vault_text::kStoreFailedOnOpen);
  FakeDeviceKeyStore short_key;
  short_key.entry = Secret("sixteen byte key");
  EXPECT_EQ(open_error(v3, short_key), vault_text::kStoreFailedOnOpen);
}

// All four files decrypt correctly, so the kInvalid answers come from reading the JSON and not
// from the tag. The empty plaintext shows that a valid tag over nothing is still no session.
TEST(VaultFormat, PlaintextMayEndInWhitespaceOnly) {
  FakeDeviceKeyStore store;
  EXPECT_EQ(open_error(build_v23('2', kPassword, kPlain + " \r\n\t"), store), "opened");
  EXPECT_EQ(open_error(build_v23('2', kPassword, kPlain + " x"), store), vault_text::kInvalid);
  EXPECT_EQ(open_error(build_v23('2', kPassword, "not json"), store), vault_text::kInvalid);
  EXPECT_EQ(open_error(build_v23('2', kPassword, ""), store), vault_text::kInvalid);
}

// Takes each older format through opening, persisting and opening again, with and without a
// working store. Format 2 without a store is the one case left as it is: it has no device key to
// gain and would be written as format 2 again.
TEST_F(VaultFiles, OlderFormatsUpgradeWhereTheDeviceKeyBinds) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool store_works;
    bool upgraded;
    char rewritten_as;  // 0: not written again
    bool new_costs;
  } cases[] = {
      {"v2, store works", build_v23('2', kPassword, kPlain), true, true, '3', false},
      {"v2, store fails", build_v23('2', kPassword, kPlain), false, false, 0, false},
      {"v1, store works", build_v1(kPassword, kPlain), true, true, '3', true},
      {"v1, store fails", build_v1(kPassword, kPlain), false, true, '2', true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDeviceKeyStore store;
    // The failing store stays in place through persist_session as well, so the format 1 file is
    // written as '2', bound to the password alone.
    store.fail_read = !c.store_works;
    OpenedVault opened = open_session_vault(c.bytes, kPassword, store).value();
    EXPECT_EQ(opened.upgraded, c.upgraded);
    EXPECT_EQ(opened.warning.has_value(), !c.store_works);
    if (!c.store_works) {
      EXPECT_EQ(*opened.warning, vault_text::kPasswordOnlyWarning);
    }
    if (!opened.upgraded) continue;
    // Session and key are moved out of `opened` here, so its flag and warning have to be checked
    // before this point.
    ActiveSession active = new_active_session(std::move(opened.session), std::move(opened.key));
    ASSERT_FALSE(persist_session(id_, store, active));
    auto file = read_vault();
    EXPECT_EQ(file[3], c.rewritten_as);
    uint32_t m = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
    EXPECT_EQ(m, c.new_costs ? 65536u : kCheap.m_cost);
    if (c.new_costs) {
      EXPECT_EQ(file[8], 3);
      // Format 1 keeps its salt at byte 4, the newer formats at byte 16. They must differ, since
      // the new key starts from a fresh random salt.
      EXPECT_NE(std::vector<uint8_t>(file.begin() + 16, file.begin() + 32),
                std::vector<uint8_t>(c.bytes.begin() + 4, c.bytes.begin() + 20));
    }
    // The rewritten file opens with the same password and device.
    store.fail_read = false;
    EXPECT_EQ(open_session_vault(file, kPassword, store)->session.access_token.view(), "AT-1");
  }
}

TEST(DeviceKeyBinding, ReusesCreatesOrFallsBackToPasswordOnly) {
  VaultKey key;
  key.device_key = device_key_bytes(1);  // whatever was there is replaced or dropped

  // With an empty store, a key is made and stored once, and the vault key must hold the very bytes
  // the store kept.
  FakeDeviceKeyStore fresh;
  EXPECT_FALSE(bind_device_key(key, fresh));
  ASSERT_TRUE(key.device_key && fresh.entry);
  EXPECT_EQ(*key.device_key, *fresh.entry);
  EXPECT_EQ(fresh.stores, 1);

  // An entry that is already there is taken as it is. Storing a new one over it would lock out a
  // vault bound to the old.
  FakeDeviceKeyStore existing;
  existing.entry = device_key_bytes(9);
  EXPECT_FALSE(bind_device_key(key, existing));
  EXPECT_EQ(*key.device_key, device_key_bytes(9));
  EXPECT_EQ(existing.stores, 0);

  struct Case {
    std::string name;
    std::function<void(FakeDeviceKeyStore&)> setup;
  } failing[] = {
      {"read fails", [](auto& s) { s.fail_read = true; }},
      {"store fails", [](auto& s) { s.fail_store = true; }},
      {"write accepted, read-back missing", [](auto& s) { s.drop_writes = true; }},
      {"wrong length", [](auto& s) { s.entry = Secret("short"); }},
  };
  for (auto& c : failing) {
    FakeDeviceKeyStore store;
    c.setup(store);
    // A device key is put back before each case so that the last check proves it was dropped. Left
    // in place, it would make the next write a format 3 file that the store could not help open.
    // The read-back case shows that a write the store merely accepts does not count as bound.
    key.device_key = device_key_bytes(1);
    auto warning = bind_device_key(key, store);
    ASSERT_TRUE(warning) << c.name;
    EXPECT_EQ(*warning, vault_text::kPasswordOnlyWarning);
    EXPECT_FALSE(key.device_key) << c.name;
  }
}

TEST_F(VaultFiles, NewRememberedSessionIsDeviceBoundWhereTheStoreWorks) {
  FakeDeviceKeyStore store;
  PreparedVaultKey prepared = prepare_vault_key(store, Secret(kPassword)).value();
  EXPECT_FALSE(prepared.warning);
  EXPECT_EQ(prepared.key.m_cost, 65536u);
  EXPECT_EQ(prepared.key.t_cost, 3u);
  EXPECT_EQ(prepared.key.p_cost, 1u);
  Session s;
  s.base = "https://shop.example";
  s.access_token = Secret("AT");
  s.refresh_token = Secret("RT");
  // persist_session stamps last_seen from this clock before sealing, which is why 1000 also comes
  // back out of the file at the end.
  set_unix_clock_for_testing([] { return std::optional<uint64_t>(1000); });
  ActiveSession active = new_active_session(std::move(s), std::move(prepared.key));
  ASSERT_FALSE(persist_session(id_, store, active));
  EXPECT_EQ(active.session.last_seen, 1000u);
  auto first = read_vault();
  EXPECT_EQ(first[3], '3');
  ASSERT_FALSE(persist_session(id_, store, active));
  auto second = read_vault();
  // Same header, fresh nonce at every write.
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 32),
            std::vector<uint8_t>(second.begin(), second.begin() + 32));
  // Salt and costs live in the key and repeat from write to write; bytes 32 to 43 are the nonce.
  EXPECT_NE(std::vector<uint8_t>(first.begin() + 32, first.begin() + 44),
            std::vector<uint8_t>(second.begin() + 32, second.begin() + 44));
  OpenedVault back = open_session_vault(second, kPassword, store).value();
  EXPECT_EQ(back.session.refresh_token.view(), "RT");
  EXPECT_EQ(back.session.last_seen, 1000u);
}

// A device-bound key with cheap costs, bound to whatever key `store` holds (made when missing).
VaultKey cheap_bound_key(DeviceKeyStore& store) {
  VaultKey key;
  // A fixed salt gives every key made here the same password key, so two of them can differ only
  // in the device key.
  for (size_t i = 0; i < key.salt.size(); ++i) key.salt[i] = uint8_t(0x60 + i);
  key.password_key =
      derive_password_key(kPassword, key.salt.data(), key.salt.size(), kCheap).value();
  key.m_cost = kCheap.m_cost;
  key.t_cost = kCheap.t_cost;
  key.p_cost = kCheap.p_cost;
  EXPECT_FALSE(bind_device_key(key, store));
  return key;
}

// The key comes in by const reference, so several sessions can start from the same one. The
// refresh token tells which session wrote the vault.
ActiveSession remembered(const char* refresh, const VaultKey& key) {
  Session s;
  s.base = "https://shop.example";
  s.access_token = Secret("AT");
  s.refresh_token = Secret(refresh);
  return new_active_session(std::move(s), key);
}

// Both sessions share one key, so the file must open whichever write ends last, and its token must
// be wholly A or wholly B. Each write must also leave no temporary file behind.
TEST_F(VaultFiles, OverlappingWritesEachSucceedAndLeaveOneWholeVault) {
  FakeDeviceKeyStore store;
  const VaultKey key = cheap_bound_key(store);
  for (int round = 0; round < 300; ++round) {
    ActiveSession a = remembered("A", key), b = remembered("B", key);
    std::optional<std::string> saved_a, saved_b;
    std::thread other([&] { saved_b = persist_session(id_, store, b); });
    saved_a = persist_session(id_, store, a);
    // Join before any ASSERT: a failed one returns from the test, and destroying a thread that is
    // still joinable ends the process. `saved_b` may be read only from here on.
    other.join();
    ASSERT_FALSE(saved_a) << "round " << round;
    ASSERT_FALSE(saved_b) << "round " << round;
    EXPECT_FALSE(fs::exists(vault().parent_path() / "session.vault.tmp"));
    // Opening runs Argon2id, so only every 30th round does it, 10 of the 300.
    if (round % 30 == 0) {
      OpenedVault opened = open_session_vault(read_vault(), kPassword, store).value();
      std::string_view refresh = opened.session.refresh_token.view();
      EXPECT_TRUE(refresh == "A" || refresh == "B") << refresh;
    }
  }
}

// A sign-out that ends between a remembered sign-in binding the device key and writing its
// vault deletes the key; the vault written after must still be one this device opens.
TEST_F(VaultFiles, SignOutBetweenBindingAndWritingLeavesAnOpenableVault) {
  FakeDeviceKeyStore store;
  store.entry = device_key_bytes(7);
  ActiveSession signing_in = remembered("new", cheap_bound_key(store));
  delete_session_vault(id_);
  EXPECT_FALSE(delete_device_key(id_, store));
  EXPECT_FALSE(store.entry);
  // The session still carries key 7, which the store no longer has. Written as it stands, the
  // vault would open with kOtherDevice, so persist_session has to notice the deletion and bind
  // again.
  ASSERT_FALSE(persist_session(id_, store, signing_in));
  EXPECT_EQ(open_error(read_vault(), store), "opened");

  // Another sign-in made a new key meanwhile: the vault is written with the key the store holds.
  ActiveSession second = remembered("second", cheap_bound_key(store));
  delete_session_vault(id_);
  EXPECT_FALSE(delete_device_key(id_, store));
  // Here the store does hold a key, but not the one the session carries. Writing with the old one
  // would give kWrongPassword at the next opening.
  store.entry = device_key_bytes(9);
  ASSERT_FALSE(persist_session(id_, store, second));
  EXPECT_EQ(open_error(read_vault(), store), "opened");

  // Signed out and back in, side by side, many times: whatever vault is left opens.
  for (int round = 0; round < 100; ++round) {
    ActiveSession again = remembered("again", cheap_bound_key(store));
    // The sign-out may fall before, inside or after the write. If the vault lands between the two
    // deletions, delete_device_key must find it and keep the key.
    std::thread sign_out([&] {
      delete_session_vault(id_);
      delete_device_key(id_, store);
    });
    std::optional<std::string> saved = persist_session(id_, store, again);
    sign_out.join();
    ASSERT_FALSE(saved);
    // No file is a valid end too: the sign-out then removed the vault after it was written.
    if (fs::exists(vault())) {
      EXPECT_EQ(open_error(read_vault(), store), "opened") << "round " << round;
    }
  }
}

// New contents go to session.vault.tmp and then take the place of the vault, so a write that fails
// early leaves the old file whole. A leftover temporary file must not block the next write.
TEST_F(VaultFiles, WritesReplaceWholeAndFailuresLeaveTheOldFile) {
  fs::path path = session_vault_path(id_).value();
  fs::path tmp = path.parent_path() / "session.vault.tmp";
  { std::ofstream(tmp) << "left by a crash"; }
  ASSERT_TRUE(write_vault_file(path, {1, 2, 3}));
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(read_vault(), (std::vector<uint8_t>{1, 2, 3}));
  // Owner read and write and nothing else, 0600, since the file holds the sealed tokens.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A temporary path that cannot be created: the old vault stays untouched.
  fs::create_directory(tmp);
  EXPECT_FALSE(write_vault_file(path, {9, 9}));
  EXPECT_EQ(read_vault(), (std::vector<uint8_t>{1, 2, 3}));
  fs::remove(tmp);

  // A remembered session whose write fails keeps working, with the warning and the flag.
  FakeDeviceKeyStore store;
  ActiveSession active;
  // A hand-made key with no device key, so the write goes out as format 2. Sealing needs only the
  // 32-byte password key, and this vault is never opened, so its salt and costs do not matter.
  active.vault_key = VaultKey{};
  active.vault_key->password_key = device_key_bytes(3);
  active.session.access_token = Secret("AT");
  active.session.last_seen = 5;
  set_unix_clock_for_testing([] { return std::optional<uint64_t>(900); });
  fs::create_directory(tmp);
  auto warning = persist_session(id_, store, active);
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning, vault_text::kSaveWarning);
  EXPECT_TRUE(active.vault_save_failed);
  // last_seen moves forward even though the write failed; the session in memory stays current.
  EXPECT_EQ(active.session.last_seen, 900u);
  fs::remove(tmp);
  // The next write that succeeds clears the flag by itself.
  EXPECT_FALSE(persist_session(id_, store, active));
  EXPECT_FALSE(active.vault_save_failed);

  // A clock before 1970 is a failed write, not a crash.
  set_unix_clock_for_testing([] { return std::optional<uint64_t>(); });
  EXPECT_TRUE(persist_session(id_, store, active));

  // Not remembered: nothing is written, the flag is cleared.
  ActiveSession plain;
  plain.vault_save_failed = true;
  // The earlier vault is removed first, so that finding no file afterwards proves nothing was
  // written.
  fs::remove(path);
  EXPECT_FALSE(persist_session(id_, store, plain));
  EXPECT_FALSE(plain.vault_save_failed);
  EXPECT_FALSE(fs::exists(path));
}

// Sign-out has a fixed order, vault first and key second. Asked too early, delete_device_key
// leaves the entry alone and gives no warning, because a vault without its device key could never
// be opened again.
TEST_F(VaultFiles, DeletingTheVaultThenTheDeviceKey) {
  FakeDeviceKeyStore store;
  store.entry = device_key_bytes(4);
  fs::path path = session_vault_path(id_).value();
  ASSERT_TRUE(write_vault_file(path, {1}));

  // While the vault is still there, its key stays.
  EXPECT_FALSE(delete_device_key(id_, store));
  EXPECT_TRUE(store.entry);
  EXPECT_EQ(store.deletes, 0);

  delete_session_vault(id_);
  EXPECT_FALSE(fs::exists(path));
  delete_session_vault(id_);  // nothing to remove is fine
  EXPECT_FALSE(delete_device_key(id_, store));
  EXPECT_FALSE(store.entry);
  EXPECT_FALSE(delete_device_key(id_, store));  // no entry is fine

  // The entry is already gone at this point; the refusal of the store alone is enough for the
  // warning.
  store.fail_delete = true;
  auto warning = delete_device_key(id_, store);
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning, vault_text::kKeyNotDeletedWarning);

  // A vault that cannot be removed.
  fs::create_directory(path);
  // The entry inside makes the folder non-empty, so a plain remove of the vault's path fails.
  fs::create_directory(path / "x");
  Result<void> deleted = delete_session_vault(id_);
  EXPECT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), vault_text::kClearFailed);
}

TEST_F(VaultFiles, UnusableStorageFolder) {
  { std::ofstream(dir_ / "com.test.app") << "a file where the folder should be"; }
  // A plain file has taken the folder's name, so the folder cannot exist, and the path lookup
  // itself reports it, before any write is tried.
  Result<fs::path> path = session_vault_path(id_);
  EXPECT_FALSE(path.ok());
  EXPECT_EQ(path.error(), vault_text::kStorageUnavailable);
}

TEST(VaultKeyDerivation, ArgonRefusalsAreVaultKeyUnavailable) {
  uint8_t salt[16] = {};
  // These costs go straight to derive_password_key, past vault_costs_accepted, so the refusal is
  // Argon2's own: it needs at least 8 KiB of memory, one pass and one lane, and each row breaks
  // one of these.
  for (VaultCosts c : {VaultCosts{4, 1, 1}, VaultCosts{8192, 0, 1}, VaultCosts{8192, 1, 0}}) {
    Result<Secret> key = derive_password_key("pw", salt, 16, c);
    EXPECT_FALSE(key.ok());
    EXPECT_EQ(key.error(), vault_text::kKeyUnavailable);
  }
}

}  // namespace
}  // namespace qm
