#include "xpc/xpc_listener.h"

#include "xpc/helper_wire.h"

namespace xpc {
namespace {

thread_local const PeerCredentials* callingPeer = nullptr;

// Names the calling peer for as long as one call runs on this thread.
struct CallingPeer {
  explicit CallingPeer(const PeerCredentials& peer) { callingPeer = &peer; }
  ~CallingPeer() { callingPeer = nullptr; }
};

}  // namespace

std::optional<PeerCredentials> XPCListener::currentPeer() {
  if (!callingPeer) return std::nullopt;
  return *callingPeer;
}

XPCListener::XPCListener(std::string socketPath, PeerPolicy policy, std::shared_ptr<KIVHelperProtocol> exported)
    : exported_(std::move(exported)),
      socket_("listener", std::move(socketPath), 16, std::move(policy),
              [this](const std::shared_ptr<SocketLink>& link) { serve(link); }) {}

// Completions of the exported object hold the link, so a late reply writes
// into a closed link harmlessly.
void XPCListener::serve(const std::shared_ptr<SocketLink>& link) {
  link->readFrames([this, &link](const Json& frame) {
    auto id = frame.is_object() ? frame.find("id") : frame.end();
    auto op = frame.is_object() ? frame.find("op") : frame.end();
    if (id == frame.end() || !id->is_number_unsigned() || op == frame.end() || !op->is_string()) return;
    const std::uint64_t callId = id->get<std::uint64_t>();
    Answer answer = [link, callId](std::optional<Json> reply, std::optional<std::string> failure) {
      if (callId == 0) return;
      if (failure)
        link->write(Json{{"id", callId}, {"error", *failure}});
      else
        link->write(Json{{"id", callId}, {"reply", *reply}});
    };
    Json args = frame.value("args", Json::array());
    std::optional<std::string> wrong;
    {
      CallingPeer calling(link->peer());
      wrong = dispatchCall(*exported_, op->get<std::string>(), args, answer);
    }
    if (wrong) answer(std::nullopt, "helper: " + *wrong);
  });
}

}  // namespace xpc
