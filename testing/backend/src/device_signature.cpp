/*
 * Loads the salts and the closing word from a JSON file, then uses them to compute a signature
 * over five device texts. Loading rejects an incomplete configuration, so the signing step does no
 * checks of its own. Each text is hashed with its own salt, the digests are joined in a fixed
 * order, and the joined text is hashed again.
 */
#include "device_signature.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include "signature.h"

namespace backend {

EngineKeys EngineKeys::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("engine config " + file.string() + ": cannot be read");
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("engine config " + file.string() + ": " + e.what());
  }
  const auto salts = json.value("device_salts", nlohmann::json::object());
  // Accepts a salt only at exactly 32 characters; an absent one falls back to "" and so fails the
  // same test.
  const auto salt = [&](const char* key) {
    const std::string value = salts.value(key, "");
    if (value.size() != 32)
      throw std::runtime_error("engine config " + file.string() + ": device_salts." + key + " is missing");
    return value;
  };
  // The values follow the member order of the struct. All are strings, so a swapped pair would
  // still compile and yield wrong signatures.
  EngineKeys keys{salt("name"),       salt("brand"),   salt("model"),
                  salt("os_version"), salt("program"), json.value("device_sign_word", "")};
  if (keys.signWord.empty())
    throw std::runtime_error("engine config " + file.string() + ": device_sign_word is missing");
  return keys;
}

std::string deviceSignature(const EngineKeys& keys, const std::string& securityVersion, const DeviceTexts& device) {
  std::string program = device.program;
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(program.begin(), program.end(), program.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto hashed = [](const std::string& text, const std::string& salt) { return md5Hex(text + "@" + salt); };
  // Braces, dashes and order are all part of the hashed text, so changing any of them changes the
  // signature.
  const std::string signedText = "{" + securityVersion + "-" + hashed(device.name, keys.nameSalt) + "-" +
                                 hashed(device.brand, keys.brandSalt) + "-" + hashed(device.model, keys.modelSalt) +
                                 "-" + hashed(device.osVersion, keys.osVersionSalt) + "-" +
                                 hashed(program, keys.programSalt) + "-" + keys.signWord + "}";
  return md5Hex(signedText);
}

}  // namespace backend
