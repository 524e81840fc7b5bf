#include "lib/secret.h"

#include <openssl/crypto.h>

namespace qm {

void secure_wipe(void* data, size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace qm
