/*
 * Hashes bytes with OpenSSL's one-shot MD5 call and spells the digest in upper-case hex.
 */
#include "appkit/md5.h"

#include <openssl/evp.h>

namespace vorsa {

std::string Md5Hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xA7 becomes "A7".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace vorsa
