/*
 * Reads a folder tree of JSON documents into a map once, in the constructor, and answers lookups
 * by relative path from then on. Each document is parsed, has its placeholders filled and is
 * stored under its path without the extension. Nothing here changes the map after construction, so
 * the references handed out hold as long as the store lives.
 */
#include "data_store.h"

#include <fstream>
#include <stdexcept>

namespace backend {

using nlohmann::ordered_json;

namespace {

// Recurses through arrays and objects and edits string values in place; object keys are left as
// they are.
void fillPlaceholders(ordered_json& value, const std::map<std::string, std::string>& placeholders) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    for (const auto& [name, replacement] : placeholders) {
      const std::string marker = "{{" + name + "}}";
      // The search resumes behind the inserted text, so a replacement that contains its own marker
      // cannot loop forever.
      for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + replacement.size()))
        text.replace(at, marker.size(), replacement);
    }
  } else if (value.is_structured()) {
    for (auto& item : value) fillPlaceholders(item, placeholders);
  }
}

}  // namespace

DataStore::DataStore(const std::filesystem::path& dir, const std::map<std::string, std::string>& placeholders) {
  if (!std::filesystem::is_directory(dir)) throw std::runtime_error("data folder " + dir.string() + ": not a folder");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    ordered_json json;
    try {
      json = ordered_json::parse(in);
    } catch (const ordered_json::exception& e) {
      throw std::runtime_error("data file " + entry.path().string() + ": " + e.what());
    }
    fillPlaceholders(json, placeholders);
    // The generic form uses "/" on every platform, so "translations/en.json" is found as
    // "translations/en".
    auto name = std::filesystem::relative(entry.path(), dir).replace_extension().generic_string();
    files_[name] = std::move(json);
  }
}

const ordered_json& DataStore::file(const std::string& name) const {
  // One shared null value lets a miss return a reference too.
  static const ordered_json none;
  const auto it = files_.find(name);
  return it == files_.end() ? none : it->second;
}

const ordered_json& DataStore::require(const std::string& name) const {
  const auto& json = file(name);
  if (json.is_null()) throw std::runtime_error("data file " + name + ".json is missing");
  return json;
}

}  // namespace backend
