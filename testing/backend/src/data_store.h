// The answer data of the stand-in: every *.json file under the data folder,
// read once at start, with the placeholders of the running server's own
// addresses filled in ("{{https_host}}", "{{https_host_2}}", "{{tcp_host}}").
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

namespace backend {

class DataStore {
 public:
  // Throws std::runtime_error naming the file that does not parse.
  DataStore(const std::filesystem::path& dir, const std::map<std::string, std::string>& placeholders);

  // The file's content by its path below the data folder without ".json"
  // ("hubs", "translations/en"); null when there is no such file.
  const nlohmann::ordered_json& file(const std::string& name) const;
  // The same, but a missing file is an error naming it.
  const nlohmann::ordered_json& require(const std::string& name) const;

 private:
  std::map<std::string, nlohmann::ordered_json> files_;
};

}  // namespace backend
