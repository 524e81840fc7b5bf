#include "lib/json_cost.h"

#include <algorithm>

namespace qm {

namespace {

// Figures measured for the host's JSON values on a 64-bit build: each value's slot in its parent
// container, with the spare room a growing container keeps (twice the 16 bytes of the slot); a
// container's own allocation; a member's name, held beside its value with the same spare room;
// a string's own allocation; and a long string's characters (a short one is held in place).
constexpr size_t kPerValue = 32;
constexpr size_t kPerContainer = 48;
constexpr size_t kPerMemberName = 64;
constexpr size_t kPerString = 48;
constexpr size_t kShortString = 15;
constexpr size_t kPerLongString = 17;

bool is_scalar_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

}  // namespace

size_t json_tree_cost(std::string_view text) {
  size_t containers = 0, strings = 0, names = 0, scalars = 0;
  size_t string_bytes = 0, longest = 0;
  bool in_string = false, escaped = false, in_scalar = false;
  size_t length = 0;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        if (length > kShortString) string_bytes += length + kPerLongString;
        longest = std::max(longest, length);
        continue;
      }
      ++length;
      continue;
    }
    bool scalar = is_scalar_char(c);
    if (scalar && !in_scalar) ++scalars;
    in_scalar = scalar;
    switch (c) {
      case '"':
        in_string = true;
        length = 0;
        ++strings;
        break;
      case '{':
      case '[':
        ++containers;
        break;
      case ':':
        ++names;  // the string before it names a member rather than being a value
        break;
      default:
        break;
    }
  }
  names = std::min(names, strings);
  const size_t values = containers + (strings - names) + scalars;
  // The reader gathers each string in a buffer of its own that grows by doubling.
  return kPerValue * values + kPerContainer * containers + kPerMemberName * names +
         kPerString * (strings - names) + string_bytes + 2 * longest + kPerValue;
}

}  // namespace qm
