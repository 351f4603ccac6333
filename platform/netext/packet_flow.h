#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace netext {

// The addresses the packet-tunnel extension gives its tunnel interface.
struct TunnelNetworkSettings {
  std::string ipv4Address;
  std::string ipv4Peer;
  std::string ipv6Address;
  std::string ipv6Peer;
  int mtu = 1500;
};

// The packet-tunnel extension's packets: what the system routes into the
// tunnel comes out of readPackets, and what the extension writes goes back
// to the system. One packet is one whole IP packet, without any header.
class PacketFlow {
 public:
  using Packets = std::vector<std::string>;
  virtual ~PacketFlow() = default;

  // Brings the interface up with `settings`; returns why it could not.
  virtual std::optional<std::string> apply(const TunnelNetworkSettings& settings) = 0;
  // Calls `handler` with each batch of packets read, on a thread of the
  // flow's own, until the flow is closed.
  virtual void readPackets(std::function<void(const Packets& packets)> handler) = 0;
  // Writes one packet; any thread. Dropped when the flow is closed.
  virtual void writePacket(const void* packet, std::size_t length) = 0;
  // Whether readPackets may hand over packets as the system made them: a TCP
  // packet of many segments at once, its transport checksum unfinished. Only
  // a consumer that ends the flows itself (the engine's user-space stack)
  // takes them; one that forwards packets whole keeps this off, the default.
  // A flow that cannot do it ignores the call.
  virtual void allowUnsegmented(bool) {}
  // Stops reading and takes the interface down.
  virtual void close() = 0;
};

}  // namespace netext
