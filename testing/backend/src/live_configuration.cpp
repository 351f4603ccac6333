/*
 * Keeps configuration entries in memory and lays them over a copy of the configuration data on
 * request. A patch is parsed and checked whole before it is merged under the lock, so a rejected
 * one leaves the earlier entries and the stamp as they were. The stamp also marks that something
 * was patched: while it is 0, the data comes back unchanged.
 */
#include "live_configuration.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace backend {

using nlohmann::ordered_json;

namespace {

// Merges one level deep: a value that is itself an object replaces the old one whole, and a null
// is stored as null, not taken as a removal.
void mergeInto(ordered_json& target, const ordered_json& entries) {
  for (const auto& [key, value] : entries.items()) target[key] = value;
}

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SSZ"; 0 for anything else.
long long parseStamp(const ordered_json& value) {
  if (!value.is_string()) return 0;
  std::tm tm{};
  const std::string text = value.get<std::string>();
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return 0;
  // timegm reads the fields as UTC; mktime would shift the stamp by the machine's time zone.
  return static_cast<long long>(timegm(&tm));
}

std::string formatStamp(long long seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

void LiveConfiguration::patch(const std::string& json) {
  ordered_json value;
  try {
    value = ordered_json::parse(json);
  } catch (const ordered_json::exception& e) {
    throw std::invalid_argument(std::string("configuration patch: ") + e.what());
  }
  if (!value.is_object()) throw std::invalid_argument("configuration patch: not a JSON object");
  // An absent section counts as empty, while one present with another type, null included, is
  // refused below.
  const ordered_json config = value.value("config", ordered_json::object());
  const ordered_json byLanguage = value.value("by_language", ordered_json::object());
  const ordered_json appUpdate = value.value("app_update", ordered_json::object());
  if (!config.is_object()) throw std::invalid_argument("configuration patch: \"config\" is not an object");
  if (!appUpdate.is_object()) throw std::invalid_argument("configuration patch: \"app_update\" is not an object");
  if (!byLanguage.is_object()) throw std::invalid_argument("configuration patch: \"by_language\" is not an object");
  for (const auto& [language, entries] : byLanguage.items())
    if (!entries.is_object())
      throw std::invalid_argument("configuration patch: \"by_language\" of " + language + " is not an object");

  // After a patch stamped 1000, another within the same second gets 1001, and one at second 1005
  // gets 1005.
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  mergeInto(config_, config);
  mergeInto(appUpdate_, appUpdate);
  for (const auto& [language, entries] : byLanguage.items()) {
    if (!byLanguage_.contains(language)) byLanguage_[language] = ordered_json::object();
    mergeInto(byLanguage_[language], entries);
  }
  // Each patch is newer than the last one, even within the same second.
  stamp_ = std::max(now, stamp_ + 1);
}

void LiveConfiguration::patchVariant(const ordered_json& variants, const std::string& name) {
  if (!variants.is_object() || !variants.contains(name))
    throw std::out_of_range("configuration variant: no variant named \"" + name + "\"");
  // Going through text gives a variant the same checks as a patch; the lock is left to `patch`, as
  // the mutex is not recursive.
  patch(variants[name].dump());
}

ordered_json LiveConfiguration::over(const ordered_json& file) const {
  ordered_json merged = file;
  std::lock_guard lock(mutex_);
  if (stamp_ == 0) return merged;
  // Indexing a string or number by key throws, so a section of the wrong type gives way to an
  // empty object first.
  if (!merged.contains("config") || !merged["config"].is_object()) merged["config"] = ordered_json::object();
  mergeInto(merged["config"], config_);
  if (!merged.contains("app_update") || !merged["app_update"].is_object())
    merged["app_update"] = ordered_json::object();
  mergeInto(merged["app_update"], appUpdate_);
  if (!merged.contains("by_language") || !merged["by_language"].is_object())
    merged["by_language"] = ordered_json::object();
  for (const auto& [language, entries] : byLanguage_.items()) {
    if (!merged["by_language"].contains(language)) merged["by_language"][language] = ordered_json::object();
    mergeInto(merged["by_language"][language], entries);
  }
  // With patches stamped 1000 and a data file stamped 2000 the result is 2001; without a file
  // stamp, which parses as 0, it stays 1000.
  if (!merged.contains("last_modified") || !merged["last_modified"].is_object())
    merged["last_modified"] = ordered_json::object();
  // The stamp only moves forward, also past a data file dated after today.
  const long long stamp = std::max(stamp_, parseStamp(merged["last_modified"].value("config", ordered_json())) + 1);
  merged["last_modified"]["config"] = formatStamp(stamp);
  return merged;
}

}  // namespace backend
