// Scenario control shared by every front: the per-path queues of scripted
// overrides and the request log. Fronts call it from their own threads, so
// every member takes the one lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/server.h"
#include "router.h"

namespace backend {

class Scenario {
 public:
  explicit Scenario(const std::filesystem::path& logFile);

  void push(const std::string& path, Override override);
  // The oldest override of `path` meant for `port` (or for any port).
  std::optional<Override> take(const std::string& path, uint16_t port);
  void clearOverrides();

  // Appends one line; values of secret parameters (tokens, passwords) are
  // replaced by "[redacted]" before the line exists.
  void log(const ApiRequest& request, bool overridden);
  std::vector<std::string> logLines() const;
  void clearLog();

  // Waits up to `ms` milliseconds, returning early once stopping() was called.
  void sleepFor(int ms);
  void stopping();

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Override>> overrides_;
  std::vector<std::string> lines_;
  std::ofstream logFile_;
};

// Applies an override to the answer the normal handling would give (or to
// an empty one when the override replaces everything that matters).
ApiReply applyOverride(const Override& override, ApiReply normal);

}  // namespace backend
