/*
 * Reads the provider's JSON settings and checks each value's form before handing them on, so a
 * caller gets either a complete configuration or an exception naming the file and the fault.
 */
#include "provider_config.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace backend {
namespace {

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
  throw std::runtime_error("provider config " + file.string() + ": " + what);
}

// True for an empty text too, so the caller checks the length separately.
bool isLowerHex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

}  // namespace

ProviderConfig ProviderConfig::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) fail(file, "cannot be read");
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    fail(file, e.what());
  }

  ProviderConfig config;
  config.signingSecret = json.value("signing_secret", "");
  if (config.signingSecret.size() != 40 || !isLowerHex(config.signingSecret))
    fail(file, "signing_secret is not 40 lower-case hexadecimal digits");

  const auto& table = json.value("signature_replacements", nlohmann::json::object());
  // Every one of these eleven characters needs an entry, and size() counts bytes, so a replacement
  // outside ASCII written in UTF-8 is refused.
  for (const char from : std::string("&0123456789")) {
    const std::string key(1, from);
    if (!table.contains(key) || !table[key].is_string() || table[key].get<std::string>().size() != 1)
      fail(file, "signature_replacements lacks a one-character entry for \"" + key + "\"");
    const char to = table[key].get<std::string>()[0];
    if (!std::ispunct(static_cast<unsigned char>(to)))
      fail(file, "signature_replacements[\"" + key + "\"] is not printable punctuation");
    config.replacements[from] = to;
  }

  const std::string key = json.value("text_cipher_key", "");
  unsigned char decoded[48];
  // EVP_DecodeBlock counts padding as decoded bytes: 44 characters always give 33, so the single
  // "=" at the end is what proves 32 real bytes. The length test comes first and keeps the
  // indexing in range.
  if (key.size() != 44 || EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()), 44) != 33 ||
      key[43] != '=' || key[42] == '=')
    fail(file, "text_cipher_key is not the base64 text of 32 bytes");
  // Leaves out the 33rd byte, which is only padding.
  std::copy(decoded, decoded + 32, config.textCipherKey.begin());
  return config;
}

}  // namespace backend
