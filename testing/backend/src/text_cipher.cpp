/*
 * Encrypts text with AES-256 in counter mode and returns two Base64 strings joined together, first
 * the iv and then the ciphertext. One overload draws a random iv and calls the other, whose output
 * depends only on its arguments.
 */
#include "text_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace backend {

std::string base64Encode(const std::string& bytes) {
  // EVP_EncodeBlock also writes a terminating zero, hence the extra byte, which resize removes: 16
  // input bytes need 25 and leave 24.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string encipherStreamText(const std::string& plain, const std::array<unsigned char, 32>& key) {
  std::array<unsigned char, 16> iv{};
  // Repeating an iv under the same key would repeat the key stream.
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
    throw std::runtime_error("text cipher: no random bytes for the iv");
  return encipherStreamText(plain, key, iv);
}

std::string encipherStreamText(const std::string& plain, const std::array<unsigned char, 32>& key,
                               const std::array<unsigned char, 16>& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string cipher(plain.size(), '\0');
  int written = 0;
  int finalLength = 0;
  // Counter mode is a stream cipher: the output has the input's length and
  // the final call adds nothing.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + written, &finalLength) != 1)
    throw std::runtime_error("text cipher: aes-256-ctr failed");
  const std::string ivBytes(reinterpret_cast<const char*>(iv.data()), iv.size());
  // Encoded separately, the iv always fills the first 24 characters, so a reader can split the
  // text there.
  return base64Encode(ivBytes) + base64Encode(cipher);
}

}  // namespace backend
