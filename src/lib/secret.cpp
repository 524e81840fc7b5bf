/*
 * Wipes memory through OpenSSL and writes JSON string literals straight into a Secret, whose
 * allocator wipes the blocks it outgrows.
 */
#include "lib/secret.h"

#include <openssl/crypto.h>

namespace qm {

void secure_wipe(void* data, size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

void append_json_string(Secret& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.append("\"");
  // Unsigned, so that UTF-8 bytes from 0x80 up fail the c < 0x20 test and pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          char esc[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0};
          out.append(std::string_view(esc, 6));
        } else {
          out.append(std::string_view(reinterpret_cast<const char*>(&c), 1));
        }
    }
  }
  out.append("\"");
}

}  // namespace qm
