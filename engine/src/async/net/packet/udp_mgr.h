// The table of relayed UDP flows, which the UDP flow relay uses to find a
// flow again from a datagram: by the program's source port, or by the whole
// flow key (source and destination address and port, see flow_key). The
// keyed entries also keep the order in which their flows were last used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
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

  // The same three operations by flow key. The key names both ends, so
  // that two programs' flows never meet in one entry, whatever their ports
  // and families. A pushed entry counts as the most recently used.
  virtual void pop(const std::string& key);
  virtual void push(const std::string& key, uint64_t id);
  virtual bool query(const std::string& key, uint64_t& id) const;

  // Marks the entry under the key as the most recently used.
  void touch(const std::string& key);
  // The entry used least recently; false when there is none.
  bool least_recent(std::string& key, uint64_t& id) const;
  // The number of entries by flow key.
  size_t size() const { return keyed_.size(); }

  // The key of the flow between the two ends, each given as its IP text
  // (addr's form) and port text.
  static std::string flow_key(const std::string& source_ip, const std::string& source_port,
                              const std::string& destination_ip,
                              const std::string& destination_port);

private:
  struct keyed_entry {
    uint64_t id;
    std::list<std::string>::iterator use;
  };

  std::unordered_map<int, uint64_t> flows_;
  std::unordered_map<std::string, keyed_entry> keyed_;
  // The keys, the most recently used first.
  std::list<std::string> uses_;
};

}  // namespace varnik::async::net::tunnel
