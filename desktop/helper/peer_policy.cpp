/*
 * Turns the settings into a check run on a peer's credentials: no value means accepted, a text is
 * the reason for the refusal.
 */
#include "peer_policy.h"

#include <algorithm>

namespace helper {

xpc::PeerPolicy makePeerPolicy(const HelperSettings& settings) {
  // The captures are copies, so the check may outlive the settings object.
  return [uids = settings.allowedUids,
          program = settings.braskExecutable](const xpc::PeerCredentials& peer) -> std::optional<std::string> {
    if (std::find(uids.begin(), uids.end(), peer.uid) == uids.end())
      return "uid " + std::to_string(peer.uid) + " is not allowed";
    if (peer.executable.empty() || peer.executable != program)
      return "executable " + (peer.executable.empty() ? std::string("(unknown)") : peer.executable) +
             " is not the installed program";
    return std::nullopt;
  };
}

}  // namespace helper
