/*
 * Makes a fresh key for a test and signs files with it: the public half is given out as PEM text,
 * and the signature over a whole file goes to that file's path plus ".sig".
 */
#include "update_signing.h"

#include <openssl/pem.h>

#include <fstream>
#include <sstream>

namespace helper_test {

EVP_PKEY* makeUpdateKey() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

std::string publicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

void signFile(const std::string& path, EVP_PKEY* key) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string data = content.str();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
  std::size_t size = 0;
  // Without a buffer this call just tells the largest size a signature can take. A DER signature
  // may come out shorter, so the second call reports the true size and the string is cut to it.
  EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string signature(size, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  signature.resize(size);
  EVP_MD_CTX_free(context);
  std::ofstream(path + ".sig", std::ios::binary | std::ios::trunc) << signature;
}

}  // namespace helper_test
