#pragma once

#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/json_text.h"
#include "lib/secret.h"

namespace qm {

// A JSON value whose every string, container and parser buffer lives in wiping memory: used to
// read documents that carry tokens (vault plaintext, token answers) so no copy of a token
// outlives the read.
using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using WipingJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, WipingString, bool,
                                        std::int64_t, std::uint64_t, double, WipingAllocator>;

// Parses one JSON object that may be followed by JSON whitespace only, refusing a top-level
// member given twice or nesting deeper than `max_depth` (the object itself is one level).
// Answers a discarded value on any failure.
WipingJson parse_wiping_object(std::string_view bytes, size_t max_depth = kMaxJsonDepth);

// A plain copy of a value that carries no secrets (identity, offline context).
Json to_plain_json(const WipingJson& value);

}  // namespace qm
