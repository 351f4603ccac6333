// Configuration entries that a test lays over data/configuration.json while
// the server runs: {"config": {...}, "by_language": {code: {...}},
// "app_update": {...}} (the update description), given whole or named from
// data/configuration_variants.json (name to such an object). Each patch
// is merged over the earlier ones and moves the "config" stamp of
// "last_modified" forward, so that a client sees the change as news. The
// fronts read it from their own threads, so every member takes the one lock.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace backend {

class LiveConfiguration {
 public:
  // Throws std::invalid_argument for a text that is not such an object.
  void patch(const std::string& json);
  // Lays the variant `name` of `variants` over, as `patch` would; throws
  // std::out_of_range for a name that is not there.
  void patchVariant(const nlohmann::ordered_json& variants, const std::string& name);

  // `file` (the configuration data file) with every patch laid over it.
  nlohmann::ordered_json over(const nlohmann::ordered_json& file) const;

 private:
  mutable std::mutex mutex_;
  nlohmann::ordered_json config_ = nlohmann::ordered_json::object();
  nlohmann::ordered_json byLanguage_ = nlohmann::ordered_json::object();
  nlohmann::ordered_json appUpdate_ = nlohmann::ordered_json::object();
  // Seconds since the epoch of the last patch; 0 before the first.
  long long stamp_ = 0;
};

}  // namespace backend
