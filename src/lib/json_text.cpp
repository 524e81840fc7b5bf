/*
 * Screens JSON text in flat scans, first for bytes and then for nesting, so that unfit text is
 * refused before the JSON library reads it.
 */
#include "lib/json_text.h"

namespace qm {

bool json_depth_within(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // The bracket is counted before the comparison: with max_depth 2, "[[[" is refused at its
        // third.
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // A stray closer must not wrap the unsigned depth; the callers' later grammar check
        // refuses such text.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

bool json_bytes_ok(std::string_view text) {
  return text.substr(0, 3) != "\xEF\xBB\xBF" && text.find('\0') == std::string_view::npos;
}

bool is_json_text(std::string_view text, size_t max_depth) {
  return json_bytes_ok(text) && json_depth_within(text, max_depth) &&
         Json::accept(text.begin(), text.end());
}

Json parse_json_text(std::string_view text) {
  if (!json_bytes_ok(text) || !json_depth_within(text)) return Json(Json::value_t::discarded);
  // With exceptions off, a syntax error also comes back as a discarded value.
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace qm
