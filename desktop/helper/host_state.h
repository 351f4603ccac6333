#pragma once

#include <string>
#include <vector>

namespace helper {

// The record of a host change in progress, so that a helper started after a
// crash of the previous one can undo what that one left behind. Written
// (and flushed to disk) before the engine changes the host, removed once the
// engine has undone the change. Used on the helper's control path only.
class HostState {
 public:
  HostState(std::string recordPath, std::string resolvConf);

  // Saves the resolver file and the IPv6 switch as they are now, and what
  // is about to change: `mode` "tunnel" or "proxy", the server's address.
  void recordBeforeOn(const std::string& mode, const std::string& hiveIp);
  void clear();

  // Undoes the changes of a recorded earlier instance, if any: the resolver
  // file and IPv6 switch come back, the server's host route and the
  // tunnel's half default routes go. Returns one log line per step.
  std::vector<std::string> restoreLeftovers();

 private:
  std::string recordPath_;
  std::string resolvConf_;
};

// The kernel's switch that turns IPv6 off for all interfaces.
inline constexpr const char* kIpv6Switch = "/proc/sys/net/ipv6/conf/all/disable_ipv6";

}  // namespace helper
