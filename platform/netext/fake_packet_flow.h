#pragma once

#include "netext/packet_flow.h"

#include <mutex>

namespace netext {

// A packet flow in memory for tests: the test hands packets in with
// deliver(), and what the extension writes collects in written().
class FakePacketFlow final : public PacketFlow {
 public:
  std::optional<std::string> apply(const TunnelNetworkSettings& settings) override;
  void readPackets(std::function<void(const Packets& packets)> handler) override;
  void writePacket(const void* packet, std::size_t length) override;
  void close() override;

  // Hands one batch to the reader on the caller's thread.
  void deliver(const Packets& packets);
  Packets written() const;
  std::optional<TunnelNetworkSettings> applied() const;
  bool closed() const;

  // Makes apply() fail with this text.
  std::optional<std::string> applyError;

 private:
  mutable std::mutex mutex_;
  std::function<void(const Packets&)> handler_;
  std::optional<TunnelNetworkSettings> applied_;
  Packets written_;
  bool closed_ = false;
};

}  // namespace netext
