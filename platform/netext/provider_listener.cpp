/*
 * Serves the program's links to the extension: each one is added to a shared list, read frame by
 * frame, and removed when reading ends. Incoming frames become start, stop or message calls on the
 * handlers, while status changes go out to every link in the list. The mutex guards the status and
 * the list, and the handlers are called without it, so they may call publishStatus.
 */
#include "netext/provider_listener.h"

namespace netext {

namespace {

Json statusFrame(VPNStatus status) { return Json{{"op", "status"}, {"status", statusName(status)}}; }

}  // namespace

ProviderListener::ProviderListener(std::string socketPath, xpc::PeerPolicy policy, Handlers handlers)
    : handlers_(std::move(handlers)),
      socket_("provider listener", std::move(socketPath), 8, std::move(policy),
              [this](const std::shared_ptr<Link>& link) { serve(link); }) {}

void ProviderListener::publishStatus(VPNStatus status) {
  std::list<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    status_ = status;
    // Copied so that the later writes do not hold the mutex; the shared pointers keep a link alive
    // even if serve removes it meanwhile.
    links = links_;
  }
  for (auto& link : links) link->write(statusFrame(status));
}

VPNStatus ProviderListener::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::size_t ProviderListener::linkCount() const {
  std::lock_guard lock(mutex_);
  return links_.size();
}

// Answers may come from other threads after the link has closed; they then
// write nothing.
void ProviderListener::serve(const std::shared_ptr<Link>& link) {
  {
    // Joined under the lock, so that the peer's first frame is the status
    // that holds when it joins and no change slips in between.
    std::lock_guard lock(mutex_);
    links_.push_back(link);
    link->write(statusFrame(status_));
  }
  link->readFrames([this, &link](const Json& frame) { handle(link, frame); });
  {
    std::lock_guard lock(mutex_);
    links_.remove(link);
  }
  link->close();
  // Called after the removal, so linkCount() no longer counts this link and a handler can see
  // whether it was the last.
  if (handlers_.linkClosed) handlers_.linkClosed();
}

void ProviderListener::handle(const std::shared_ptr<Link>& link, const Json& frame) {
  if (!frame.is_object()) return;
  const std::string op = frame.value("op", "");
  if (op == "start") {
    StartOptions options;
    const Json given = frame.value("options", Json::object());
    // Only string values are taken: {"a": "x", "b": 1} starts with just "a".
    for (const auto& [key, value] : given.items())
      if (value.is_string()) options[key] = value.get<std::string>();
    if (handlers_.start) handlers_.start(options);
  } else if (op == "stop") {
    if (handlers_.stop) handlers_.stop();
  } else if (op == "message") {
    auto id = frame.find("id");
    // Without a usable id no answer could be matched to its request, so the frame is dropped.
    if (id == frame.end() || !id->is_number_unsigned()) return;
    auto answer = [link, id = id->get<std::uint64_t>()](std::optional<std::string> data) {
      // No data is sent as null and empty data as "", so the peer can tell them apart.
      link->write(Json{{"op", "answer"}, {"id", id}, {"data", data ? Json(toHex(*data)) : Json()}});
    };
    auto data =
        frame.contains("data") && frame["data"].is_string() ? fromHex(frame["data"].get<std::string>()) : std::nullopt;
    // Data that is missing or not valid hex still gets an answer, so the sender is not left
    // waiting.
    if (!data || !handlers_.message) return answer(std::nullopt);
    handlers_.message(*data, std::move(answer));
  }
}

}  // namespace netext
