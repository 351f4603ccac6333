/*
 * Hashes the bytes with OpenSSL's one-shot digest call and writes each digest byte as two hex
 * digits, high half first, so 0x0a becomes "0a".
 */
#include "security/md5.h"

#include <openssl/evp.h>

namespace varnik {

void md5_bytes(const void* bytes, size_t length, std::string& out)
{
  // Sized for the largest digest OpenSSL has; MD5 fills 16 bytes of it.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes, length, digest, &size, EVP_md5(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  out.clear();
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0x0f]);
  }
}

}  // namespace varnik
