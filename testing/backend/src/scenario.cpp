/*
 * Parses scripted overrides, queues them per path, merges them into normal replies and keeps the
 * request log. An override goes in through push, is removed by take so that it serves one request,
 * and is then laid over the reply by applyOverride. Queues, log and stop flag share one mutex;
 * JSON is parsed and written before it is locked, which keeps the locked sections short.
 */
#include "scenario.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace backend {

using nlohmann::ordered_json;

namespace {

// The longest scripted delay; a test that needs more is waiting for a
// time-out and should shorten the client's instead.
constexpr int maxDelayMs = 60'000;

// Password is matched as a substring, so old_password is covered too; token and secret must match
// exactly.
bool isSecretKey(const std::string& key) {
  return key == "token" || key.find("password") != std::string::npos || key == "secret";
}

ordered_json redacted(const ordered_json& params) {
  if (!params.is_object()) return params;
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : params.items()) out[key] = isSecretKey(key) ? ordered_json("[redacted]") : value;
  return out;
}

ordered_json parseMember(const ordered_json& json, const char* key) {
  // Absent and null members look the same to the caller. The check is required because indexing a
  // const JSON object with a missing key is undefined behaviour.
  if (!json.contains(key)) return nullptr;
  return json[key];
}

}  // namespace

// Syntax errors and members of the wrong type both reach the caller as std::invalid_argument, so
// one exception type covers all bad input.
Override Override::fromJson(const std::string& text) {
  ordered_json json;
  try {
    json = ordered_json::parse(text);
  } catch (const ordered_json::exception& e) {
    throw std::invalid_argument(std::string("override: ") + e.what());
  }
  if (!json.is_object()) throw std::invalid_argument("override: not a JSON object");
  Override override;
  try {
    override.status = json.value("status", 0);
    if (const auto error = parseMember(json, "error"); !error.is_null()) {
      // This exception is not a JSON exception, so it passes the catch below without a second
      // prefix.
      if (!error.is_object()) throw std::invalid_argument("override: \"error\" is not an object");
      override.error = error.dump();
    }
    // Dumped JSON is never empty (an empty string becomes two quotes), so an empty field can stand
    // for "not given".
    if (const auto data = parseMember(json, "data"); !data.is_null()) override.data = data.dump();
    if (json.contains("body")) override.rawBody = json["body"].get<std::string>();
    override.delayMs = json.value("delay_ms", 0);
    override.drop = json.value("drop", false);
    override.keepOpen = json.value("keep_open", false);
    override.port = json.value("port", uint16_t{0});
    override.chunked = json.value("chunked", false);
    override.gzip = json.value("gzip", false);
    if (json.contains("truncate_after")) override.truncateAfter = json["truncate_after"].get<long long>();
    if (json.contains("body_bytes")) override.bodyBytes = json["body_bytes"].get<long long>();
    if ((override.truncateAfter && *override.truncateAfter < 0) || (override.bodyBytes && *override.bodyBytes < 0))
      throw std::invalid_argument("override: a byte count is negative");
  } catch (const ordered_json::exception& e) {
    throw std::invalid_argument(std::string("override: ") + e.what());
  }
  return override;
}

// Only fields that are set change the reply. The flags can be switched on but not off: false keeps
// the normal value.
ApiReply applyOverride(const Override& override, ApiReply normal) {
  ApiReply reply = std::move(normal);
  if (override.drop) reply.drop = true;
  if (override.keepOpen) reply.keepOpen = true;
  if (!override.data.empty()) {
    reply.data = ordered_json::parse(override.data);
    // The body functions prefer error to data, so a leftover error would hide the new data. An
    // override that gives both still answers with its error, applied next.
    reply.error = nullptr;
  }
  if (!override.error.empty()) reply.error = ordered_json::parse(override.error);
  if (override.rawBody) reply.rawBody = override.rawBody;
  if (override.status != 0) reply.status = override.status;
  if (override.chunked) reply.chunked = true;
  if (override.gzip) reply.gzip = true;
  if (override.truncateAfter) reply.truncateAfter = override.truncateAfter;
  if (override.bodyBytes) reply.generatedBytes = override.bodyBytes;
  return reply;
}

Scenario::Scenario(const std::filesystem::path& logFile) {
  // With an empty path the log is kept in memory only.
  if (!logFile.empty()) {
    logFile_.open(logFile, std::ios::app);
    if (!logFile_) throw std::runtime_error("request log " + logFile.string() + ": cannot be opened");
  }
}

void Scenario::push(const std::string& path, Override override) {
  // Parse once here, so a malformed override fails the caller, not a request.
  if (!override.data.empty() && ordered_json::parse(override.data).is_discarded())
    throw std::invalid_argument("override: \"data\" is not JSON");
  if (!override.error.empty() && !ordered_json::parse(override.error).is_object())
    throw std::invalid_argument("override: \"error\" is not an object");
  std::lock_guard lock(mutex_);
  overrides_[path].push_back(std::move(override));
}

std::optional<Override> Scenario::take(const std::string& path, uint16_t port) {
  std::lock_guard lock(mutex_);
  const auto it = overrides_.find(path);
  if (it == overrides_.end()) return std::nullopt;
  auto& queue = it->second;
  // Searches from the oldest entry. If the queue holds ports 8443 and 0, a request on 9000 skips
  // the first, which stays queued, and takes the second.
  const auto found = std::find_if(queue.begin(), queue.end(),
                                  [port](const Override& queued) { return queued.port == 0 || queued.port == port; });
  if (found == queue.end()) return std::nullopt;
  Override override = std::move(*found);
  queue.erase(found);
  return override;
}

void Scenario::clearOverrides() {
  std::lock_guard lock(mutex_);
  overrides_.clear();
}

void Scenario::log(const ApiRequest& request, bool overridden) {
  const ordered_json line = {{"path", request.path},
                             {"transport", request.transport},
                             {"port", request.port},
                             {"params", redacted(request.params)},
                             {"signature", verdictName(request.signature)},
                             {"overridden", overridden}};
  std::string text = line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  // Flushed line by line, so the file can be followed while the server runs.
  if (logFile_.is_open()) logFile_ << text << '\n' << std::flush;
  lines_.push_back(std::move(text));
}

std::vector<std::string> Scenario::logLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Empties the lines in memory; the log file keeps its content.
void Scenario::clearLog() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void Scenario::sleepFor(int ms) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so other threads can go on. The predicate ends it at once if
  // stopping was called earlier, and ignores spurious wake-ups. A request for 90000 ms waits
  // 60000.
  wake_.wait_for(lock, std::chrono::milliseconds(std::min(ms, maxDelayMs)), [this] { return stopping_; });
}

void Scenario::stopping() {
  {
    // Setting the flag under the mutex keeps a sleeper from missing the notification between
    // testing the flag and starting to wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

}  // namespace backend
