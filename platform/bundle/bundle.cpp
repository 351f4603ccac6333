/*
 * Loads Resources/Info.json under the root during construction and answers later key lookups from
 * the stored object. A failed read leaves that object empty and records an error text, so lookups
 * then come back absent instead of throwing.
 */
#include "bundle/bundle.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace bundle {

Bundle::Bundle(std::filesystem::path root) : root_(std::move(root)) { readInfo(); }

Bundle Bundle::ofExecutable() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the /proc link cannot be read, the working directory serves as the root.
  if (error) return Bundle(std::filesystem::current_path());
  return Bundle(executable.parent_path());
}

bool Bundle::hasPlugIn(const std::string& name) const {
  std::error_code error;
  return std::filesystem::exists(builtInPlugInsPath() / name, error);
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
  auto found = info_.find(key);
  if (found == info_.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string Bundle::bundleIdentifier() const { return infoString("CFBundleIdentifier").value_or(""); }

void Bundle::readInfo() {
  const std::filesystem::path path = resourcePath() / "Info.json";
  std::ifstream file(path);
  if (!file) {
    infoError_ = "bundle: cannot read " + path.string();
    return;
  }
  std::stringstream text;
  text << file.rdbuf();
  // The false turns off parse exceptions: malformed text yields a discarded value, which fails the
  // object test below just as an array does.
  nlohmann::ordered_json info = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (!info.is_object()) {
    infoError_ = "bundle: " + path.string() + " is not a JSON object";
    return;
  }
  info_ = std::move(info);
}

}  // namespace bundle
