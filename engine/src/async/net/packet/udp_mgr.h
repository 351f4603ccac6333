// The table of relayed UDP flows by the program's source port, which the UDP
// flow relay uses to find a flow again from a datagram.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace varnik::async::net::tunnel {

// Loop thread only; made on first use (from any thread).
class udp_mgr {
public:
  static udp_mgr& unique();

  virtual ~udp_mgr() = default;
  // Removes the entry if present.
  virtual void pop(int port);
  // Stores the flow id under the port, replacing any stored there.
  virtual void push(int port, uint64_t id);
  // Whether an id is stored; if so it is written to `id`, else `id` is left.
  virtual bool query(int port, uint64_t& id) const;

private:
  std::unordered_map<int, uint64_t> flows_;
};

}  // namespace varnik::async::net::tunnel
