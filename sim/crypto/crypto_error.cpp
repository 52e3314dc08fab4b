/*
 * Turns OpenSSL's oldest queued error into text and discards the rest of the queue.
 */
#include "sim/crypto/crypto_error.h"

#include <openssl/err.h>

namespace sim::crypto {

std::string TakeOpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace sim::crypto
