// The provider keys the backend shares with the client, read from
// config/backend.json.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>

namespace backend {

struct ProviderConfig {
  // 40 lower-case hexadecimal digits appended to the map form before hashing.
  std::string signingSecret;
  // The eleven replacements of the text form, applied "&" first, then the
  // digits in ascending order.
  std::map<char, char> replacements;
  // The 32 bytes of the AES-256 text cipher of the fallback documents.
  std::array<unsigned char, 32> textCipherKey{};

  // Throws std::runtime_error naming the file and the faulty entry.
  static ProviderConfig load(const std::filesystem::path& file);
};

}  // namespace backend
