#include "session/session_rules.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/command.h"
#include "lib/json_text.h"

namespace qm {

namespace {

[[noreturn]] void refuse(const char* text) {
  throw CommandError(text);
}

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

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      unsigned char n = static_cast<unsigned char>(s[i + k]);
      if ((n >> 6) != 2) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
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

std::string parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) refuse(rule_text::kInvalidAddress);
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) refuse(rule_text::kInvalidAddress);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) refuse(rule_text::kInvalidAddress);
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) refuse(rule_text::kInvalidAddress);
  uint64_t ip = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

std::string parse_ipv6(std::string_view inside) {
  std::string text(inside);
  std::array<uint8_t, 16> bytes;
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) refuse(rule_text::kInvalidAddress);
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

// The host of a special URL, serialised: a lower-case ASCII domain, an IPv4 address or a
// bracketed IPv6 address.
std::string parse_special_host(std::string_view input) {
  if (input.empty()) refuse(rule_text::kInvalidAddress);
  if (input.front() == '[') {
    if (input.back() != ']') refuse(rule_text::kInvalidAddress);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  std::string decoded = percent_decode(input);
  if (!valid_utf8(decoded)) refuse(rule_text::kInvalidAddress);
  // A control byte, typed or encoded, would end the name early in the conversion below (which
  // reads up to a NUL) and let "good.example%00.evil.net" pass as "good.example".
  for (char c : decoded)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) refuse(rule_text::kInvalidAddress);
  // Current Unicode maps the capital sharp s to the small one, as the URL standard's
  // non-transitional processing expects; the conversion's older tables still make it "ss".
  for (size_t at; (at = decoded.find("\xE1\xBA\x9E")) != std::string::npos;)
    decoded.replace(at, 3, "\xC3\x9F");
  bool ascii = std::all_of(decoded.begin(), decoded.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string domain;
  std::string low = lowered(decoded);
  if (ascii && low.find("xn--") == std::string::npos) {
    domain = low;
  } else {
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(decoded.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || !out) refuse(rule_text::kInvalidAddress);
    domain = lowered(out);
    idn2_free(out);
  }
  if (domain.empty()) refuse(rule_text::kInvalidAddress);
  for (char c : domain)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) refuse(rule_text::kInvalidAddress);
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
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

}  // namespace

std::string check_server_origin(std::string_view raw) {
  // Leading and trailing controls and spaces go, tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  size_t colon = input.find(':');
  if (input.empty() || !is_alpha(input[0]) || colon == std::string::npos)
    refuse(rule_text::kInvalidAddress);
  for (size_t i = 1; i < colon; ++i) {
    char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      refuse(rule_text::kInvalidAddress);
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
        if (!is_digit(c)) refuse(rule_text::kInvalidAddress);
        value = value * 10 + uint32_t(c - '0');
        if (value > 65535) refuse(rule_text::kInvalidAddress);
      }
      if (!digits.empty() && value != default_port(scheme).value_or(0xFFFFFFFF)) port = value;
    }
    if (special && scheme != "file") {
      host = parse_special_host(host_text);
    } else {
      host = std::string(host_text);
      for (char c : host)
        if (c != '%' && forbidden_domain_char(static_cast<unsigned char>(c)) && c > 0x20)
          refuse(rule_text::kInvalidAddress);
    }
    path = special ? special_path(rest.empty() ? std::string_view() : rest.substr(1))
                   : std::string(rest);
    if (special && rest.empty()) path = "/";
  } else {
    path = std::string(rest);  // an opaque path
  }

  if (has_credentials || has_query || has_fragment || path != "/") refuse(rule_text::kOriginOnly);
  if (scheme != "https") refuse(rule_text::kHttpsOnly);
  std::string origin = "https://" + host;
  if (port) origin += ":" + std::to_string(*port);
  return origin;
}

Secret normalize_connection_code(std::string_view text) {
  Secret out;
  out.resize(text.size());  // one allocation: no partial copy is left behind by growth
  out.clear();
  for (char c : text)
    if (c != ' ' && c != '-') out.append(std::string_view(&c, 1));
  return out;
}

Secret check_connection_code(std::string_view text) {
  Secret code = normalize_connection_code(text);
  std::string_view digits_text = code.view();
  bool digits = !code.empty() && std::all_of(digits_text.begin(), digits_text.end(), is_digit);
  if (digits && code.size() == 8) refuse(rule_text::kOldCode);
  if (digits && code.size() == 12) return code;
  refuse(rule_text::kEnterCode);
}

bool device_password_ok(std::string_view text) {
  size_t scalars = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++scalars;
  return scalars >= 8;
}

std::string extract_error_code(std::string_view answer) {
  Json doc = parse_json_text(answer);
  std::string code;
  if (doc.is_object()) {
    auto it = doc.find("error");
    if (it != doc.end() && it->is_string()) {
      code = it->get<std::string>();
    } else if (it != doc.end() && it->is_object()) {
      auto c = it->find("code");
      if (c != it->end() && c->is_string()) code = c->get<std::string>();
    }
  }
  return lowered(code);
}

bool api_path_ok(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.substr(0, 2) == "//") return false;
  for (char c : path)
    if (c == '\n' || c == '\r' || c == '#' || c == '\\') return false;
  if (path.substr(0, 6) == "/auth/") return false;
  // Traversal and encoded separators matter in the path only; the query is the server's data.
  // A "." segment is refused as well as "..": a server or a proxy that removes it would route
  // "/./auth/token" to the token endpoint, which the check above keeps the page away from.
  std::string route = lowered(path.substr(0, path.find('?')));
  for (const char* bad : {"..", "%2e", "%2f", "%5c"})
    if (route.find(bad) != std::string::npos) return false;
  for (size_t start = 1; start <= route.size();) {
    size_t end = std::min(route.find('/', start), route.size());
    if (route.compare(start, end - start, ".") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool api_method_ok(std::string_view method) {
  return method == "GET" || method == "PUT" || method == "POST" || method == "PATCH" ||
         method == "DELETE";
}

bool operation_key_ok(std::string_view key) {
  if (key.empty() || key.size() > 120) return false;
  for (char c : key)
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != ':' && c != '_') return false;
  return true;
}

}  // namespace qm
