#include "net/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "lib/json.h"

namespace qm {
namespace {

Json url_test_data(const char* file) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/src/net/testdata/url/" + file);
  Json data = Json::parse(in, nullptr, false);
  EXPECT_TRUE(data.is_array()) << file << " is missing or unreadable";
  return data.is_array() ? data : Json::array();
}

// The scheme the standard's parser would read from `input`, lower-cased, and what follows its
// colon; an empty scheme when there is none.
struct SchemeAndRest {
  std::string scheme, rest;
};
SchemeAndRest scheme_of(const std::string& input) {
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
  std::string scheme;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return {scheme, text.substr(i + 1)};
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(other && i > start)) return {};
    scheme.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  return {};
}

// The schemes whose host is read as the standard does. A file URL or one of another scheme never
// names a business server, so its host is kept as typed and the scheme alone refuses it.
bool host_is_parsed(const std::string& scheme) {
  for (const char* s : {"http", "https", "ws", "wss", "ftp"})
    if (scheme == s) return true;
  return false;
}

// Names the standard converts and the conversion library refuses, so the address is refused: the
// safe side. Each kind is something no flag of the library changes. When a newer library accepts
// one, the tests still hold it to the standard's answer.
bool known_stricter(const std::string& input) {
  static const std::set<std::string> cases = {
      // Symbols that UTS #46 keeps and the library's IDNA2008 rules disallow.
      "ftp://%e2%98%83", "https://%e2%98%83", "\u2665.net", "www.lookout\u2027net",
      // Unicode newer than the library's tables: characters since mapped or ignored.
      "\u04C0.com", "\u2183.com", "\U0002F868.com", "look\u180Eout.net", "look\u206Bout.net",
      // Hyphen rules the standard turns off (CheckHyphens false) in an international label.
      "a\u2020--", "-\u2020",
      // A label longer than 63 characters, which the standard allows (VerifyDnsLength false).
      "x01234567890123456789012345678901234567890123456789012345678901\u2020",
  };
  return cases.count(input) > 0;
}

std::string describe(const Result<ParsedUrl>& url) {
  if (!url) return "failure (" + url.error() + ")";
  std::string text = url->scheme + "://" + url->host;
  if (url->port) text += ":" + std::to_string(*url->port);
  return text + url->path;
}

// The web platform's own URL cases whose scheme has a parsed host and that read the same without
// their base (an address to check is never relative to anything). Each failure fails; each
// success has the same scheme, host, port, credentials, query and fragment, and a bare "/" path
// exactly when the standard's path is one.
TEST(ParseUrl, AgreesWithTheUrlStandardCases) {
  int checked = 0;
  for (const Json& c : url_test_data("urltestdata.json")) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    const auto [scheme, rest] = scheme_of(input);
    if (!scheme.empty() && !host_is_parsed(scheme)) continue;
    // With a base, only an address that ignores it: another scheme, or its own authority.
    const Json base = c.value("base", Json());
    if (!base.is_null() && (scheme.empty() || (scheme_of(base.get<std::string>()).scheme == scheme &&
                                               rest.rfind("//", 0) != 0)))
      continue;
    ++checked;
    Result<ParsedUrl> url = parse_url(input);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << input << " should fail, parsed as " << describe(url);
      continue;
    }
    if (!url.ok()) {
      if (!known_stricter(input))
        ADD_FAILURE() << input << " should be " << c["href"].get<std::string>() << ", got "
                      << url.error();
      continue;
    }
    const std::string href = c["href"].get<std::string>();
    const std::string port = c["port"].get<std::string>();
    EXPECT_EQ(url->scheme + ":", c["protocol"].get<std::string>()) << input;
    EXPECT_EQ(url->host, c["hostname"].get<std::string>()) << input;
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", port) << input;
    EXPECT_EQ(url->has_credentials,
              !c["username"].get<std::string>().empty() || !c["password"].get<std::string>().empty())
        << input;
    EXPECT_EQ(url->has_fragment, href.find('#') != std::string::npos) << input;
    EXPECT_EQ(url->has_query, href.substr(0, href.find('#')).find('?') != std::string::npos)
        << input;
    EXPECT_EQ(url->path == "/", c["pathname"].get<std::string>() == "/")
        << input << " path " << url->path;
  }
  EXPECT_GT(checked, 200);
}

// The standard's host conversion cases, read as the host of "https://<input>/x".
TEST(ParseUrl, ConvertsInternationalNamesAsTheUrlStandardDoes) {
  int checked = 0;
  for (const Json& c : url_test_data("toascii.json")) {
    if (!c.is_object()) continue;
    ++checked;
    const std::string input = c["input"].get<std::string>();
    Result<ParsedUrl> url = parse_url("https://" + input + "/x");
    if (c["output"].is_null()) {
      EXPECT_FALSE(url.ok()) << input << " should fail, parsed as " << describe(url);
    } else if (!url.ok()) {
      if (!known_stricter(input))
        ADD_FAILURE() << input << " should be " << c["output"].get<std::string>() << ", got "
                      << url.error();
    } else {
      EXPECT_EQ(url->host, c["output"].get<std::string>()) << input;
      EXPECT_EQ(url->path, "/x") << input;
    }
  }
  EXPECT_GT(checked, 50);
}

// A name with an international label is converted label by label; the ASCII labels beside it
// are only lower-cased, and an "xn--" label must decode to a valid name.
TEST(ParseUrl, ConvertsEachLabelOfAnInternationalName) {
  struct Case {
    std::string input, host;  // empty host: refused
  } cases[] = {
      {"https://XN--ZCA.\u00FC/", "xn--zca.xn--tda"},
      {"https://-x.ab--c.\u00FC/", "-x.ab--c.xn--tda"},
      {"https://a..\u00FC./", "a..xn--tda."},
      {"https://\u00FC\u3002com/", "xn--tda.com"},
      {"https://\u00FC%2Ecom/", "xn--tda.com"},
      {"https://M\u00DCNCHEN.de/", "xn--mnchen-3ya.de"},
      {"https://xn--a.\u00FC/", ""},
      {"https://xn--zca.\u00FC%00.evil.net/", ""},
      {"https://\u00FC.1.2.3.4/", ""},  // ends in a number that is no IPv4 address
  };
  for (const auto& c : cases) {
    Result<ParsedUrl> url = parse_url(c.input);
    if (c.host.empty())
      EXPECT_FALSE(url.ok()) << c.input << " parsed as " << describe(url);
    else
      EXPECT_EQ(url ? url->host : url.error(), c.host) << c.input;
  }
}

}  // namespace
}  // namespace qm
