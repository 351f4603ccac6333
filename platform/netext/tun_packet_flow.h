#pragma once

#include "netext/packet_flow.h"

#include <atomic>
#include <string>
#include <thread>

namespace netext {

// The packet flow over a TUN device (/dev/net/tun, IFF_TUN without packet
// information), its addresses and link set with iproute2 (argument vectors,
// no shell). The device lives as long as the flow. It carries Linux's
// virtio-net header, which lets the kernel leave segmentation and checksums
// to the reader (allowUnsegmented) and tells it that what is written is
// checksummed already.
class TunPacketFlow final : public PacketFlow {
 public:
  struct Options {
    std::string tunPath = "/dev/net/tun";
    std::string ip = "/sbin/ip";
  };
  TunPacketFlow() : TunPacketFlow(Options{}) {}
  explicit TunPacketFlow(Options options) : options_(std::move(options)) {}
  ~TunPacketFlow() override;

  std::optional<std::string> apply(const TunnelNetworkSettings& settings) override;
  void readPackets(std::function<void(const Packets& packets)> handler) override;
  void writePacket(const void* packet, std::size_t length) override;
  void allowUnsegmented(bool on) override;
  void close() override;

  // The interface's name ("tun0"), empty before apply().
  const std::string& name() const { return name_; }

 private:
  std::optional<std::string> run(const std::vector<std::string>& words) const;

  Options options_;
  std::string name_;
  std::atomic<int> fd_{-1};
  int wake_ = -1;
  std::thread reader_;
};

}  // namespace netext
