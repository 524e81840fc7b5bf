#include "net/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <vector>

#include "lib/utf8.h"

namespace qm {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::optional<uint16_t> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(const std::string& scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One IPv4 part: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xFFFFFFFFFFULL) value = 0xFFFFFFFFFFULL;  // stays out of range, no overflow
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t ip = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

std::optional<std::string> parse_ipv6(std::string_view inside) {
  // The address conversion reads up to a NUL, so "[::1\0.evil.example]" would pass as "[::1]";
  // an IPv6 address holds hex digits, colons and (in an IPv4 tail) dots, nothing else.
  for (char c : inside)
    if (hex_value(c) < 0 && c != ':' && c != '.') return std::nullopt;
  std::string text(inside);
  std::array<uint8_t, 16> bytes;
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<uint16_t, 8> pieces;
  for (int i = 0; i < 8; ++i) pieces[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  static const char* hex = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    uint16_t v = pieces[i];
    do {
      piece.insert(piece.begin(), hex[v & 15]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ":";
  }
  return out + "]";
}

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  for (char f : std::string_view("#%/:<>?@[\\]^|"))
    if (c == static_cast<unsigned char>(f)) return true;
  return false;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && lowered(label.substr(0, 4)) == "xn--";
}

// One dot-separated piece of a name through the international-name conversion: UTS #46
// non-transitional mapping, the joiner and right-to-left rules, and for an "xn--" piece the check
// that it decodes to a valid name. The standard leaves the STD3 rules off (beStrict is false), so
// they stay off here. A piece may come back as several labels: some characters map to a dot.
std::optional<std::string> label_to_ascii(const std::string& piece) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(piece.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || !out) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string label = lowered(out);
  idn2_free(out);
  return label;
}

// The URL standard's "domain to ASCII" with beStrict false. An all-ASCII name is only
// lower-cased, whatever its labels look like. Otherwise every piece is converted on its own: the
// standard neither limits label or name lengths nor checks hyphens, and the conversion applies
// both to the whole name it is given, so an ASCII piece beside an international one ("-x.ß",
// "ab--c.ß", a 63-character label) must not reach it. Within an international label the
// conversion stays stricter than the standard, and such a name is refused: a hyphen first, last
// or third and fourth, more than 63 characters, symbols IDNA2008 disallows, characters its
// Unicode tables predate.
std::optional<std::string> domain_to_ascii(std::string decoded) {
  // Current Unicode maps the capital sharp s to the small one, as the URL standard's
  // non-transitional processing expects; the conversion's older tables still make it "ss".
  for (size_t at; (at = decoded.find("\xE1\xBA\x9E")) != std::string::npos;)
    decoded.replace(at, 3, "\xC3\x9F");
  if (is_ascii(decoded)) return lowered(decoded);
  std::string domain;
  size_t start = 0;
  for (size_t i = 0; i <= decoded.size(); ++i) {
    if (i < decoded.size() && decoded[i] != '.') continue;
    std::string piece = decoded.substr(start, i - start);
    if (is_ascii(piece) && !starts_with_ace_prefix(piece)) {
      domain += lowered(piece);
    } else {
      std::optional<std::string> label = label_to_ascii(piece);
      if (!label) return std::nullopt;
      domain += *label;
    }
    if (i < decoded.size()) domain += '.';
    start = i + 1;
  }
  return domain;
}

// The host of a special URL, serialised: a lower-case ASCII domain, an IPv4 address or a
// bracketed IPv6 address.
std::optional<std::string> parse_special_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  std::string decoded = percent_decode(input);
  if (!is_valid_utf8(decoded)) return std::nullopt;
  // A control byte, typed or encoded, would end the name early in the conversion (which reads up
  // to a NUL) and let "good.example%00.evil.net" pass as "good.example".
  for (char c : decoded)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  std::optional<std::string> domain = domain_to_ascii(std::move(decoded));
  if (!domain || domain->empty()) return std::nullopt;
  for (char c : *domain)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

bool single_dot(std::string_view s) {
  return s == "." || lowered(s) == "%2e";
}
bool double_dot(std::string_view s) {
  std::string l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The serialised path of a special URL after dot segments are resolved.
std::string special_path(std::string_view input) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    bool end = i == input.size();
    if (!end && input[i] != '/' && input[i] != '\\') continue;
    std::string_view segment = input.substr(start, i - start);
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (end) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (end) segments.emplace_back();
    } else {
      segments.emplace_back(segment);
    }
    start = i + 1;
  }
  std::string out;
  for (auto& s : segments) out += "/" + s;
  return out;
}


Result<ParsedUrl> invalid() {
  return Result<ParsedUrl>::failure("invalid URL");
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view raw) {
  // Leading and trailing controls and spaces go, tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  size_t colon = input.find(':');
  if (input.empty() || !is_alpha(input[0]) || colon == std::string::npos)
    return invalid();
  for (size_t i = 1; i < colon; ++i) {
    char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return invalid();
  }
  std::string scheme = lowered(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special(scheme);

  // Fragment and query come off first; their mere presence (even empty) is refused later.
  bool has_fragment = false, has_query = false;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    has_query = true;
    rest = rest.substr(0, q);
  }

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_credentials = false;
  std::string host;
  std::optional<uint16_t> port;
  std::string path;
  bool has_authority = special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (has_authority) {
    if (special) {
      while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      has_credentials = !userinfo.empty() && userinfo != ":";
      authority = authority.substr(at + 1);
    }
    size_t port_colon = std::string_view::npos;
    bool bracket = false;
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') bracket = true;
      if (authority[i] == ']') bracket = false;
      if (authority[i] == ':' && !bracket) {
        port_colon = i;
        break;
      }
    }
    std::string_view host_text = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
      std::string_view digits = authority.substr(port_colon + 1);
      uint32_t value = 0;
      for (char c : digits) {
        if (!is_digit(c)) return invalid();
        value = value * 10 + uint32_t(c - '0');
        if (value > 65535) return invalid();
      }
      if (!digits.empty() && value != default_port(scheme).value_or(0xFFFFFFFF)) port = value;
    }
    if (special && scheme != "file") {
      std::optional<std::string> parsed = parse_special_host(host_text);
      if (!parsed) return invalid();
      host = std::move(*parsed);
    } else {
      host = std::string(host_text);
      for (char c : host)
        if (c != '%' && forbidden_domain_char(static_cast<unsigned char>(c)) && c > 0x20)
          return invalid();
    }
    path = special ? special_path(rest.empty() ? std::string_view() : rest.substr(1))
                   : std::string(rest);
    if (special && rest.empty()) path = "/";
  } else {
    path = std::string(rest);  // an opaque path
  }

  ParsedUrl url;
  url.scheme = std::move(scheme);
  url.host = std::move(host);
  url.port = port;
  url.path = std::move(path);
  url.has_credentials = has_credentials;
  url.has_query = has_query;
  url.has_fragment = has_fragment;
  return Result<ParsedUrl>::of(std::move(url));
}

}  // namespace qm
