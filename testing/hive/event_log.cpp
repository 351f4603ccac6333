#include "event_log.h"

#include <stdexcept>

namespace hive {

event_log::event_log(const std::string& path, bool keep) : keep_(keep) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) throw std::runtime_error("hive log: cannot open " + path);
}

event_log::~event_log() {
  if (file_ != nullptr) std::fclose(file_);
}

void event_log::write(json event) {
  // The text is made only for a file: tests read the events themselves.
  std::string line;
  if (file_ != nullptr) line = event.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
  }
  if (!keep_) return;
  events_.push_back(std::move(event));
  changed_.notify_all();
}

std::vector<json> event_log::snapshot() const {
  std::lock_guard lock(mutex_);
  return events_;
}

json event_log::wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  json found;
  auto scan = [&] {
    for (; seen < events_.size(); ++seen) {
      if (match(events_[seen])) {
        found = events_[seen];
        return true;
      }
    }
    return false;
  };
  changed_.wait_for(lock, limit, scan);
  return found;
}

json head_to_json(const request_head& head) {
  json headers = json::object();
  for (const auto& [name, value] : head.headers) {
    bool secret = iequals(name, "Qz-Token") && !value.empty();
    headers[name] = secret ? std::string(redacted) : value;
  }
  return json{{"method", head.method}, {"path", head.path}, {"query", head.query}, {"headers", std::move(headers)}};
}

}  // namespace hive
