// What hive saw, as one JSON object per event: written as JSON lines to a file
// that tests and the demo read, and kept in memory for tests that run the
// server in their own process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "request_head.h"

namespace hive {

using json = nlohmann::ordered_json;

// The value that stands in the log for a secret that was present.
inline constexpr const char* redacted = "[redacted]";

class event_log {
 public:
  // An empty path keeps the events in memory only; `keep` false keeps none
  // there (a process that reads none, as hive's own program).
  explicit event_log(const std::string& path, bool keep = true);
  ~event_log();
  event_log(const event_log&) = delete;
  event_log& operator=(const event_log&) = delete;

  // Called from any thread; each event is one whole line in the file.
  void write(json event);

  // Whether an event goes anywhere: a writer may skip building one.
  bool wanted() const { return file_ != nullptr || keep_; }

  std::vector<json> snapshot() const;

  // Waits until an event satisfies `match` or `limit` has passed; returns the
  // event, or null when none came. Events already written count.
  json wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit) const;

 private:
  std::FILE* file_ = nullptr;
  bool keep_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<json> events_;
};

// The head as a log object: method, path, query and every header, with the
// value of Qz-Token replaced by the redaction mark (an empty token stays empty,
// so a test can still tell a missing token from a present one).
json head_to_json(const request_head& head);

}  // namespace hive
