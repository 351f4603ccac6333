/*
 * Holds the last applied settings, the current reader and the written packets under one mutex, so
 * several threads may use the flow. Packets given to deliver reach the handler that readPackets
 * set last; writePacket appends to a list until close. Closing also drops the handler, so later
 * deliveries go nowhere.
 */
#include "netext/fake_packet_flow.h"

namespace netext {

std::optional<std::string> FakePacketFlow::apply(const TunnelNetworkSettings& settings) {
  std::lock_guard lock(mutex_);
  if (applyError) return applyError;
  applied_ = settings;
  return std::nullopt;
}

void FakePacketFlow::readPackets(std::function<void(const Packets& packets)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakePacketFlow::writePacket(const void* packet, std::size_t length) {
  std::lock_guard lock(mutex_);
  if (!closed_) written_.emplace_back(static_cast<const char*>(packet), length);
}

void FakePacketFlow::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  handler_ = nullptr;
}

void FakePacketFlow::deliver(const Packets& packets) {
  // Copied so that the handler runs unlocked and may itself call writePacket or close, which take
  // the same mutex.
  std::function<void(const Packets&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler(packets);
}

FakePacketFlow::Packets FakePacketFlow::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::optional<TunnelNetworkSettings> FakePacketFlow::applied() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

bool FakePacketFlow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace netext
