/*
 * Holds the rules for text that comes from the cashier, the page or the server: addresses,
 * connection codes, device passwords, error answers, and the paths, methods and keys of API
 * requests. The functions under test keep no state, so each table row stands alone and can be
 * added or moved freely. Many rows come in pairs on either side of a boundary, one accepted and
 * its nearest neighbour refused, and a change to a rule should keep both sides covered.
 */
#include "session/session_rules.h"

#include <gtest/gtest.h>

#include "lib/test_support.h"


namespace qm {
namespace {

std::string origin_of(const std::string& text) {
  Result<std::string> origin = check_server_origin(text);
  return origin ? origin.value() : "! " + origin.error();
}

TEST(ServerOrigin, FollowsTheUrlStandard) {
  const std::string invalid = std::string("! ") + rule_text::kInvalidAddress;
  const std::string origin_only = std::string("! ") + rule_text::kOriginOnly;
  const std::string https_only = std::string("! ") + rule_text::kHttpsOnly;
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"https://shop.example.com", "https://shop.example.com"},
      {"https://Shop.Example.COM:443/", "https://shop.example.com"},
      {"  https://shop.example.com/ \n", "https://shop.example.com"},
      {"https://shop.example.com:8443", "https://shop.example.com:8443"},
      {"https://shop.example.com:08443/", "https://shop.example.com:8443"},
      {"https://shop.example.com:", "https://shop.example.com"},
      {"HTTPS:shop.example.com", "https://shop.example.com"},
      {"https:\\\\shop.example.com\\", "https://shop.example.com"},
      {"https://shop.example.com/./", "https://shop.example.com"},
      {"https://shop.example.com/a/..", "https://shop.example.com"},
      {"https://sh%6Fp.example.com", "https://shop.example.com"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://\u1E9E.com", "https://xn--zca.com"},
      {"https://fa\u00DF.de", "https://xn--fa-hia.de"},
      {"https://xn--mnchen-3ya.de%00.evil.net", invalid},
      {"https://xn--mnchen-3ya.de%0a.evil.net", invalid},
      {"https://m\u00FCnchen.de%00.evil.net", invalid},
      {"https://shop.example%7F.net", invalid},
      {std::string("https://xn--mnchen-3ya.de\0.evil.net", 35), invalid},
      {std::string("https://shop.example\x01.net"), invalid},
      {"https://xn--a.\u00DF", invalid},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://0x7f.1", "https://127.0.0.1"},
      {"https://[::1]:9443", "https://[::1]:9443"},
      {"https://[0:0:0:0:0:0:0:1]", "https://[::1]"},
      {"https://@shop.example.com", "https://shop.example.com"},
      {"shop.example.com", invalid},
      {"", invalid},
      {"https://", invalid},
      {"https://shop example.com", invalid},
      {"https://shop.example.com:65536", invalid},
      {"https://shop.example.com:x", invalid},
      {"https://256.0.0.1", invalid},
      {"https://1.2.3.4.5", invalid},
      {"https://[::1", invalid},
      {std::string("https://[::1\0.evil.example]", 27), invalid},
      {std::string("https://[::1\0x]", 15), invalid},
      {std::string("https://[::1\0]:9443", 19), invalid},
      {"https://[::1%00.evil.example]", invalid},
      {"https://[::1%2500]", invalid},
      {"https://[::1 ]", invalid},
      {"https://[::ffff:127.0.0.1]", "https://[::ffff:7f00:1]"},
      {"https://[2001:DB8::1]:8443", "https://[2001:db8::1]:8443"},
      {"https://user@shop.example.com", origin_only},
      {"https://user:pw@shop.example.com", origin_only},
      {"https://:pw@shop.example.com", origin_only},
      {"https://shop.example.com/api", origin_only},
      {"https://shop.example.com/?", origin_only},
      {"https://shop.example.com#", origin_only},
      {"https://shop.example.com?a=1", origin_only},
      {"http://shop.example.com/x", origin_only},
      {"http://shop.example.com", https_only},
      {"http://localhost:8080/", https_only},
      {"ftp://shop.example.com", https_only},
      {"wss://shop.example.com", https_only},
  };
  for (auto& c : cases) EXPECT_EQ(origin_of(c.input), c.expected) << c.input;
}

TEST(ConnectionCode, SeparatorsGoAndOnlyTwelveAsciiDigitsPass) {
  EXPECT_EQ(check_connection_code("1234 5678-9012")->view(), "123456789012");
  EXPECT_EQ(check_connection_code("--123456789012  ")->view(), "123456789012");
  // Only blanks and hyphens are removed, so the tab stays. That is why "1234\t5678" below keeps
  // nine characters and gets the general message, not the one for older 8-digit codes.
  EXPECT_EQ(normalize_connection_code(" a-b c\t").view(), "abc\t");
  // The length is judged after separators are gone: "1234-5678" becomes 8 digits and gets its own
  // message, while 11 or 13 digits get the general one. The twelve Arabic-Indic digits are 24
  // bytes of UTF-8, and none of those bytes is an ASCII digit.
  struct Case {
    std::string code;
    const char* error;
  } cases[] = {{"1234-5678", rule_text::kOldCode},
               {"12345678901", rule_text::kEnterCode},
               {"1234567890123", rule_text::kEnterCode},
               {"12345678901a", rule_text::kEnterCode},
               {"", rule_text::kEnterCode},
               {"١٢٣٤٥٦٧٨٩٠١٢", rule_text::kEnterCode},
               {"1234\t5678", rule_text::kEnterCode}};
  for (auto& c : cases) {
    Result<Secret> code = check_connection_code(c.code);
    EXPECT_FALSE(code.ok()) << c.code;
    EXPECT_EQ(code.error(), c.error) << c.code;
  }
}

TEST(DevicePassword, CountsCodePoints) {
  EXPECT_TRUE(device_password_ok("12345678"));
  EXPECT_FALSE(device_password_ok("1234567"));
  // Eight emoji take 32 bytes, but the three continuation bytes of each one match 0x80 under the
  // mask 0xC0 and are skipped, so the count is exactly 8.
  EXPECT_TRUE(device_password_ok("😀😀😀😀😀😀😀😀"));
  EXPECT_FALSE(device_password_ok("😀😀😀😀😀😀😀"));  // 28 bytes, 14 UTF-16 units
  EXPECT_FALSE(device_password_ok(""));
}

TEST(ErrorCode, ErrorTextElseErrorCodeLowerCased) {
  // Only the error member is consulted, so a top-level code gives nothing, and a number in
  // error.code is not turned into text. Callers compare with lower-case names, which is why both
  // accepted rows arrive in mixed case.
  struct Case {
    std::string body, code;
  } cases[] = {{R"({"error":"INVALID_Connection_Code"})", "invalid_connection_code"},
               {R"({"error":{"code":"Invalid_Grant","message":"x"}})", "invalid_grant"},
               {R"({"error":{"code":5}})", ""},
               {R"({"code":"invalid_grant"})", ""},
               {R"(["error"])", ""},
               {"<html>", ""},
               {"", ""}};
  for (auto& c : cases) EXPECT_EQ(extract_error_code(c.body), c.code) << c.body;
  // An answer the JSON library would read only after skipping a mark, or only up to a NUL, is no
  // JSON: it names no code, so a refused renewal spoilt so is not taken as an expired session.
  for (const std::string& body : testing::with_stray_json_bytes(R"({"error":"invalid_grant"})"))
    EXPECT_EQ(extract_error_code(body), "") << ::testing::PrintToString(body);
}

TEST(ApiRequestRules, PathsMethodsAndKeys) {
  // A path is judged again after each round of decoding. "/%252e/auth/token" passes the first
  // round, becomes "/%2e/auth/token" and is refused in the second. "/sales/50%2525/receipt" goes
  // through "50%25" to "50%", where decoding changes nothing more, and passes.
  struct PathCase {
    std::string path;
    // The protected prefix is "/auth/" with its closing slash, so "/auth" and "/authors/token" are
    // accepted. After the "?" only line breaks, "#" and a backslash are barred, which lets
    // "/sales?q=/auth/token;x" through although the same characters in the route would be refused.
    bool ok;
  } paths[] = {
      {"/", true},
      {"/auth", true},
      {"/me", true},
      {"/catalog?search=1%2F2%20kg", true},
      {"/catalog?q=a%5Cb&r=..%2e", true},
      {"", false},
      {"me", false},
      {"//evil.example/x", false},
      {"/auth/token", false},
      {"/auth/revoke?x=1", false},
      {"/a/../auth/token", false},
      {"/a/%2E%2E/b", false},
      {"/a%2fb", false},
      {"/a%5Cb", false},
      {"/./auth/token", false},
      {"/me/.", false},
      {"/sales/./12", false},
      {"/%2e/auth/token", false},
      {"/%2E/me", false},
      {"/.", false},
      {"/./", false},
      {"/me/.well", true},
      {"/files/a.b/c", true},
      {"/me?next=/./x", true},
      {"/a#frag", false},
      {"/a\\b", false},
      {"/search?q=a\\b", false},
      {"/a\nb", false},
      {"/a?q=#", false},
      // The protected endpoints in every spelling a server may fold, decode or strip to them.
      {"/AUTH/token", false},
      {"/Auth/Token", false},
      {"/AUTH/revoke", false},
      {"/%61uth/token", false},
      {"/a%75th/token", false},
      {"/%41UTH/token", false},
      {"/%2561uth/token", false},
      {"/auth;/token", false},
      {"/auth;x=1/token", false},
      {"/.;/auth/token", false},
      {"/;/auth/token", false},
      {"/auth%3b/token", false},
      {"/auth%253b/token", false},
      {"/me%00", false},
      {"/%252e/auth/token", false},
      {"/a%252fb", false},
      // Decoded once or twice, every byte is printable ASCII: DEL, bytes that are not UTF-8
      // (overlong dots and slashes, a cut-off sequence) and UTF-8 past ASCII (fullwidth slash,
      // zero-width space, an accented letter) are all refused.
      {"/me%7F", false},
      {"/a%257f", false},
      {"/me%7f/x", false},
      {"/%c0%ae%c0%ae/auth/token", false},
      {"/%e0%80%ae%e0%80%ae/auth/token", false},
      {"/auth%c0%aftoken", false},
      {"/auth%e0%80%aftoken", false},
      {"/auth%ef%bc%8ftoken", false},
      {"/auth%e2%80%8b/token", false},
      {"/me%FF", false},
      {"/me%c3", false},
      {"/caf%c3%a9", false},
      {"/caf%25C3%25A9", false},
      {"/sales/%7E", true},
      // A segment ending in a dot or a blank, however spelt.
      {"/auth./token", false},
      {"/auth%20", false},
      {"/auth%2520/token", false},
      {"/files/a.b/c.", false},
      {"/me/x%20/y", false},
      {"/me/", true},
      {"/me/a%20!", true},
      {"/me?x=a.&y=%ef%bc%8f%20", true},
      // Only the characters the page's own paths use.
      {"/me,x", false},
      {"/me=1", false},
      {"/a@b", false},
      {"/a:b", false},
      {"/a b", false},
      {"/a%zz", false},
      {"/a%4", false},
      {"/caf\xC3\xA9", false},
      // Their neighbours still pass: another name, encoded identifiers, a free query.
      {"/authors/token", true},
      {"/AUTH", true},
      {"/sales/abc-1_2.3~4/receipt", true},
      {"/sales/a%20b/receipt", true},
      {"/sales/50%2525/receipt", true},
      {"/sales/(x)!*'/receipt", true},
      {"/catalogue/products?search=1%2F2%20kg%3B%20100%25", true},
      {"/catalogue/products?search=1/2 kg; 100%", true},
      {"/sales?q=/auth/token;x", true},
  };
  for (auto& c : paths) EXPECT_EQ(api_path_ok(c.path), c.ok) << c.path;
  for (const char* m : {"GET", "PUT", "POST", "PATCH", "DELETE"}) EXPECT_TRUE(api_method_ok(m));
  // Methods are compared exactly, with no folding of case, so "get" is refused like an unlisted
  // method.
  for (const char* m : {"get", "HEAD", "OPTIONS", ""}) EXPECT_FALSE(api_method_ok(m)) << m;
  // 120 characters is the longest key accepted, and the first refused row is one longer.
  EXPECT_TRUE(operation_key_ok(std::string(120, 'a')));
  EXPECT_TRUE(operation_key_ok("cart-1:retry_2"));
  // Letters here means ASCII letters: each of the two UTF-8 bytes of "é" fails the test on its
  // own.
  for (std::string k : {std::string(121, 'a'), std::string(), std::string("a b"),
                        std::string("clé"), std::string("a/b")})
    EXPECT_FALSE(operation_key_ok(k)) << k;
}

}  // namespace
}  // namespace qm
