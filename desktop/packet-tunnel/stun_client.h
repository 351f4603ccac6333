#pragma once

#include "stun_message.h"

#include <chrono>
#include <string>
#include <variant>

namespace packet_tunnel {

// One STUN binding query over UDP from the extension's own process, so that
// while the tunnel is up it travels through the tunnel. Blocks the calling
// thread for at most attempts x attemptTimeout after the name look-up.
class StunClient {
 public:
  struct Options {
    int attempts = 3;
    std::chrono::milliseconds attemptTimeout{1000};
  };
  StunClient() : StunClient(Options{}) {}
  explicit StunClient(Options options) : options_(options) {}

  // The address the server saw, or why there is none (a text starting
  // "stun ").
  std::variant<StunAddress, std::string> query(const std::string& server, const std::string& port,
                                               bool preferIPv6) const;

 private:
  Options options_;
};

}  // namespace packet_tunnel
