/*
 * Validates and repairs UTF-8 with one shared sequence check, so both functions agree on what is
 * well formed: the validator stops at the first bad byte, while the replacer writes U+FFFD for it
 * and goes on.
 */
#include "lib/utf8.h"

#include <cstddef>

namespace qm {

namespace {

// Length of the well-formed sequence at `at`, or 0.
size_t sequence_length(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(at);
  // 0x80 to 0xBF can only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms,
  // so they give 0.
  size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
             : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
  // Keeps the reads below inside `s`.
  if (len == 0 || at + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
  if (len >= 3) {
    unsigned char b1 = byte(at + 1);
    if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b == 0xED && b1 > 0x9F) return 0;  // surrogate
    if (b == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b == 0xF4 && b1 > 0x8F) return 0;  // beyond U+10FFFF
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // the common case, kept short
      ++i;
      continue;
    }
    size_t len = sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (size_t len = sequence_length(text, i)) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips one byte, not the length the lead byte claims: E2 82 41 gives two U+FFFD and keeps
      // the "A".
      ++i;
    }
  }
  return out;
}

}  // namespace qm
