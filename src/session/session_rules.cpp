#include "session/session_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/json_text.h"
#include "net/url.h"

namespace qm {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

Result<std::string> check_server_origin(std::string_view raw) {
  using Origin = Result<std::string>;
  Result<ParsedUrl> url = parse_url(raw);
  if (!url) return Origin::failure(rule_text::kInvalidAddress);
  if (url->has_credentials || url->has_query || url->has_fragment || url->path != "/")
    return Origin::failure(rule_text::kOriginOnly);
  if (url->scheme != "https") return Origin::failure(rule_text::kHttpsOnly);
  std::string origin = "https://" + url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return Origin::of(std::move(origin));
}

Secret normalize_connection_code(std::string_view text) {
  Secret out;
  out.resize(text.size());  // one allocation: no partial copy is left behind by growth
  out.clear();
  for (char c : text)
    if (c != ' ' && c != '-') out.append(std::string_view(&c, 1));
  return out;
}

Result<Secret> check_connection_code(std::string_view text) {
  Secret code = normalize_connection_code(text);
  std::string_view digits_text = code.view();
  bool digits = !code.empty() && std::all_of(digits_text.begin(), digits_text.end(), is_digit);
  if (digits && code.size() == 8) return Result<Secret>::failure(rule_text::kOldCode);
  if (digits && code.size() == 12) return Result<Secret>::of(std::move(code));
  return Result<Secret>::failure(rule_text::kEnterCode);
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

namespace {

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters the page's own paths are made of: fixed names joined by "/" and identifiers
// encoded for a URL component (letters, digits, "-_.!~*'()" and %-escapes). Anything else a server
// might read as a separator or a parameter (";", ",", "=", "@", ":", a blank) has no place there.
bool path_char_ok(char c) {
  return is_alpha(c) || is_digit(c) || c == '/' || c == '%' ||
         std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
}

// One round of %-decoding. A "%" that starts no escape stays as it is, as a server leaves it.
std::string percent_decoded(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 &&
        hex_digit(in[i + 2]) >= 0) {
      out.push_back(char(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// One spelling of the route, as a server that decoded it that many times would read it.
bool route_spelling_ok(std::string_view route) {
  std::string folded = lowered(route);
  // Printable ASCII only. A byte past it can only come from an escape, and servers read such
  // escapes differently: some take an overlong or broken UTF-8 sequence as "." or "/", fold a
  // fullwidth slash into "/" or drop a zero-width space. The page's own paths never need one.
  for (char c : folded) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == ';' || c == '\\') return false;
  }
  // Traversal and encoded separators matter in the path only; the query is the server's data.
  for (const char* bad : {"..", "%2e", "%2f", "%5c"})
    if (folded.find(bad) != std::string::npos) return false;
  // No segment ends in a dot or a blank: a server that trims them would route "/auth./token" or
  // "/./auth/token" to the token endpoint.
  for (size_t start = 1; start <= folded.size();) {
    size_t end = std::min(folded.find('/', start), folded.size());
    if (end > start && (folded[end - 1] == '.' || folded[end - 1] == ' ')) return false;
    start = end + 1;
  }
  // The token and revoke endpoints are the host's alone, however a server folds case.
  return folded.rfind("/auth/", 0) != 0;
}

}  // namespace

bool api_path_ok(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.substr(0, 2) == "//") return false;
  for (char c : path)
    if (c == '\n' || c == '\r' || c == '#' || c == '\\') return false;
  std::string_view route = path.substr(0, path.find('?'));
  for (size_t i = 0; i < route.size(); ++i) {
    if (!path_char_ok(route[i])) return false;
    if (route[i] == '%' &&
        (i + 2 >= route.size() || hex_digit(route[i + 1]) < 0 || hex_digit(route[i + 2]) < 0))
      return false;
  }
  // Every spelling a server may reach by decoding %-escapes, once or again, is held to the same
  // rules; each round that changes the text shortens it, so this ends.
  std::string spelling(route);
  for (;;) {
    if (!route_spelling_ok(spelling)) return false;
    std::string decoded = percent_decoded(spelling);
    if (decoded == spelling) return true;
    spelling = std::move(decoded);
  }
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
