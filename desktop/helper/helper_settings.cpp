/*
 * Derives the helper's file paths from its state folder and reads its settings from helper.json
 * there. When running as root, load first passes the folder and the file through isRootOnly, then
 * parses; a failure returns no settings and puts the reason in error.
 */
#include "helper_settings.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace helper {

std::string HelperSettings::corePath() const { return stateDir + "/libcore.so"; }
std::string HelperSettings::pidPath() const { return stateDir + "/helper.pid"; }
std::string HelperSettings::engineJournalPath() const { return stateDir + "/host/journal.json"; }
std::string HelperSettings::deviceTextsPath() const { return stateDir + "/device.json"; }
std::string HelperSettings::updatesDir() const { return stateDir + "/updates"; }
std::string HelperSettings::versionRecordPath() const { return stateDir + "/bundle-version"; }

// Judges this one path and not its parents, which is why load checks the folder too. lstat looks
// at a link itself, so a link is refused whatever it points to. Root's file with mode 0644 passes;
// 0664 fails.
bool isRootOnly(const std::string& path, std::string& why) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) || S_ISLNK(info.st_mode)) {
    why = path + " is not owned and writable by root alone";
    return false;
  }
  return true;
}

std::optional<HelperSettings> HelperSettings::load(const std::string& stateDir, std::string& error) {
  const std::string path = stateDir + "/helper.json";
  if (::geteuid() == 0 && (!isRootOnly(stateDir, error) || !isRootOnly(path, error))) {
    // The reason from isRootOnly gets a prefix, as in "settings: /x/helper.json: No such file or
    // directory".
    error = "settings: " + error;
    return std::nullopt;
  }
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!file || !json.is_object()) {
    error = "settings: cannot read " + path;
    return std::nullopt;
  }
  HelperSettings settings;
  settings.stateDir = stateDir;
  try {
    // The first three keys are required and at() throws without them; the last two default to
    // empty, but a wrong type still throws.
    settings.socketPath = json.at("socket").get<std::string>();
    settings.allowedUids = json.at("allowed_uids").get<std::vector<uid_t>>();
    settings.braskExecutable = json.at("brask_executable").get<std::string>();
    settings.installDir = json.value("install_dir", "");
    settings.updatePublicKey = json.value("update_public_key", "");
  } catch (const nlohmann::json::exception& wrong) {
    error = "settings: " + path + ": " + wrong.what();
    return std::nullopt;
  }
  return settings;
}

}  // namespace helper
