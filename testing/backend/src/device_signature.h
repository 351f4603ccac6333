// The engine's device signature, recomputed from the device texts a guest
// request carries: the salts and the closing word come from the engine's
// provider configuration (config/engine.json).
#pragma once

#include <filesystem>
#include <string>

namespace backend {

struct EngineKeys {
  // The salts of the name, brand, model, OS version and program name.
  std::string nameSalt, brandSalt, modelSalt, osVersionSalt, programSalt;
  std::string signWord;

  // Throws std::runtime_error naming the file and the faulty entry.
  static EngineKeys load(const std::filesystem::path& file);
};

struct DeviceTexts {
  std::string name, brand, model, osVersion, program;
};

// MD5 of "{version-h(name)-h(brand)-h(model)-h(os)-h(program)-word}", each
// h(x) the MD5 of x, "@" and its salt; the program name lower-cased.
std::string deviceSignature(const EngineKeys& keys, const std::string& securityVersion, const DeviceTexts& device);

}  // namespace backend
