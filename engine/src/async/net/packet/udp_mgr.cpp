/*
 * Keeps two independent tables from flows to ids, one by port and one by text key, so an entry
 * pushed into one is not found through the other. Each keyed entry pairs a map element with a node
 * of the recency list, and push and pop change both together. Pushing or touching moves the node
 * to the front; least_recent only reads the back, leaving removal to a pop with the key it
 * returned.
 */
#include "async/net/packet/udp_mgr.h"

namespace varnik::async::net::tunnel {

udp_mgr& udp_mgr::unique()
{
  // Never destroyed, like the packet interface manager.
  static udp_mgr& table = *new udp_mgr;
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

void udp_mgr::pop(const std::string& key)
{
  auto it = keyed_.find(key);
  if (it == keyed_.end())
    return;
  // The list node goes first, because the iterator that finds it is stored in the map element
  // erased next.
  uses_.erase(it->second.use);
  keyed_.erase(it);
}

void udp_mgr::push(const std::string& key, uint64_t id)
{
  auto it = keyed_.find(key);
  if (it != keyed_.end()) {
    it->second.id = id;
    // Splicing relinks the node without invalidating the stored iterator: with uses A, B, C,
    // pushing C again gives C, A, B.
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return;
  }
  uses_.push_front(key);
  keyed_.emplace(key, keyed_entry{id, uses_.begin()});
}

bool udp_mgr::query(const std::string& key, uint64_t& id) const
{
  auto it = keyed_.find(key);
  if (it == keyed_.end())
    return false;
  id = it->second.id;
  return true;
}

void udp_mgr::touch(const std::string& key)
{
  auto it = keyed_.find(key);
  if (it != keyed_.end())
    uses_.splice(uses_.begin(), uses_, it->second.use);
}

bool udp_mgr::least_recent(std::string& key, uint64_t& id) const
{
  if (uses_.empty())
    return false;
  key = uses_.back();
  id = keyed_.at(key).id;
  return true;
}

std::string udp_mgr::flow_key(const std::string& source_ip, const std::string& source_port,
                              const std::string& destination_ip,
                              const std::string& destination_port)
{
  // Brackets keep an IPv6 text's colons apart from the port; IPv4 texts are
  // bracketed alike, so the two families cannot form the same key.
  return "[" + source_ip + "]:" + source_port + ">[" + destination_ip + "]:" + destination_port;
}

}  // namespace varnik::async::net::tunnel
