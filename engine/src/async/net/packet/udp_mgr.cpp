#include "async/net/packet/udp_mgr.h"

namespace varnik::async::net::tunnel {

udp_mgr& udp_mgr::unique()
{
  static udp_mgr table;
  return table;
}

void udp_mgr::pop(int port)
{
  flows_.erase(port);
}

void udp_mgr::push(int port, uint64_t id)
{
  flows_[port] = id;
}

bool udp_mgr::query(int port, uint64_t& id) const
{
  auto it = flows_.find(port);
  if (it == flows_.end())
    return false;
  id = it->second;
  return true;
}

}  // namespace varnik::async::net::tunnel
