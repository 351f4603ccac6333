// The AES-256 text cipher of the fallback documents, as the operators who
// write those documents use it: counter mode without padding, a fresh
// 16-byte IV, written as base64(IV) followed by base64(cipher text).
#pragma once

#include <array>
#include <string>

namespace backend {

std::string base64Encode(const std::string& bytes);

// Throws std::runtime_error when OpenSSL fails.
std::string encipherStreamText(const std::string& plain, const std::array<unsigned char, 32>& key);
// The same with a given IV; tests use it to compare with other tools.
std::string encipherStreamText(const std::string& plain, const std::array<unsigned char, 32>& key,
                               const std::array<unsigned char, 16>& iv);

}  // namespace backend
