#pragma once

#include <cstddef>
#include <string_view>

#include "lib/json.h"

namespace qm {

// The deepest nesting of arrays and objects the host reads. Copying, comparing and writing a JSON
// value recurse once per level, so a value nested deeper than the thread's stack can hold would
// end the process; real answers, records and arguments stay far below this.
inline constexpr size_t kMaxJsonDepth = 512;

// Whether no array or object in `text` is nested more than `max_depth` deep (brackets inside
// strings do not count). Linear, allocates nothing; says nothing else about validity.
bool json_depth_within(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Whether `text` holds nothing the JSON library would pass over unchecked: a leading byte-order
// mark (skipped) or a NUL byte (taken as the end of the input, so whatever follows it goes
// unread). JSON text never holds a raw NUL; inside a string one is written "\u0000". Every reader
// of JSON from outside refuses such a text as it refuses any other it cannot read.
bool json_bytes_ok(std::string_view text);

// Whether `text` is exactly one JSON value (blanks around it allowed) nested no more than
// `max_depth` deep: the check parse_json_text makes, without building the value.
bool is_json_text(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Every JSON text the host reads from outside (server answers, the page's calls) comes through
// here: a discarded value when the text is not JSON or is nested deeper than kMaxJsonDepth.
Json parse_json_text(std::string_view text);

}  // namespace qm
