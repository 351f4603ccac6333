#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace bundle {

// The application bundle: the folder that holds the program and its parts.
//
//   <root>/Brask                     the program
//   <root>/Frameworks/               private frameworks: libcore.so, libApp.so
//   <root>/PlugIns/                  built-in plug-ins: PacketTunnel.appex when present
//   <root>/Resources/Info.json       the Info.plist keys, a JSON object of texts
//
// Info.json is read once, when the bundle is made.
class Bundle {
 public:
  explicit Bundle(std::filesystem::path root);

  // The bundle of the running program: the folder of its own executable.
  static Bundle ofExecutable();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path privateFrameworksPath() const { return root_ / "Frameworks"; }
  std::filesystem::path builtInPlugInsPath() const { return root_ / "PlugIns"; }
  std::filesystem::path resourcePath() const { return root_ / "Resources"; }

  // Whether the built-in plug-ins folder holds `name` (file or folder).
  bool hasPlugIn(const std::string& name) const;

  // The text value of an Info.plist key; absent when the key is missing or
  // its value is not a text.
  std::optional<std::string> infoString(const std::string& key) const;
  // "CFBundleIdentifier", or the empty text.
  std::string bundleIdentifier() const;

  // Why Info.json could not be read; empty when it was.
  const std::string& infoError() const { return infoError_; }

 private:
  void readInfo();

  std::filesystem::path root_;
  nlohmann::ordered_json info_ = nlohmann::ordered_json::object();
  std::string infoError_;
};

}  // namespace bundle
