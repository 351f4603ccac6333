#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace helper {

// The helper's settings, written by the installer into its root-owned state
// folder ("helper.json"). Nothing a connected program sends changes them.
struct HelperSettings {
  std::string stateDir;
  std::string socketPath;
  // The users whose processes may connect, and the program they must run.
  std::vector<uid_t> allowedUids;
  std::string braskExecutable;
  // Where self-update packages are unpacked.
  std::string installDir;
  std::string updatePublicKey;

  std::string corePath() const;
  std::string pidPath() const;
  // The engine's journal of its host changes: the engine keeps its state in
  // this folder (CORE_STATE_DIR), the journal in its "host" folder.
  std::string engineJournalPath() const;
  // The device texts of the program's last tunnelInit, for the start after
  // a death of the engine.
  std::string deviceTextsPath() const;
  std::string updatesDir() const;
  // The version of the bundle installed last, by the installer or an update.
  std::string versionRecordPath() const;

  // Reads stateDir/helper.json. When the helper runs as root the folder and
  // the file must belong to root and be writable by root alone, so that no
  // user can change whom the helper serves.
  static std::optional<HelperSettings> load(const std::string& stateDir, std::string& error);
};

// Whether `path` is owned by root and writable by nobody else; sets `why`.
bool isRootOnly(const std::string& path, std::string& why);

}  // namespace helper
