#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace qm {

// A URL read the way browsers read one (the WHATWG URL standard), as far as an origin check
// needs: leading and trailing blanks and controls dropped, tabs and line breaks removed
// anywhere; special schemes with their host parsed (IPv4 in every form, IPv6, international
// names converted non-transitionally) and their path's dot segments resolved.
struct ParsedUrl {
  std::string scheme;           // lower case
  std::string host;             // serialised: lower-case ASCII domain, dotted IPv4 or [IPv6]
  std::optional<uint16_t> port; // none when absent or the scheme's default
  std::string path;             // serialised; "/" for a special URL without one
  bool has_credentials = false;
  bool has_query = false;        // even an empty "?"
  bool has_fragment = false;     // even an empty "#"
};

// The URL's parts, or the error "invalid URL" when the standard's parser would fail (or the
// host holds a control byte, typed or percent-encoded).
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace qm
