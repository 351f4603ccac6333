#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace packet_tunnel {

// STUN Binding messages (RFC 5389): the request the extension sends, the
// mapped address it reads from the answer, and the two halves a responder
// needs (tests run one on loopback).
using TransactionId = std::array<std::uint8_t, 12>;

struct StunAddress {
  std::string ip;
  std::uint16_t port = 0;
  bool ipv6 = false;
};

TransactionId randomTransactionId();
std::string buildBindingRequest(const TransactionId& id);
// The XOR-MAPPED-ADDRESS (or else the MAPPED-ADDRESS) of a Binding Success
// Response to the request `id`; absent for anything else.
std::optional<StunAddress> parseBindingResponse(std::string_view message, const TransactionId& id);

// The transaction of a Binding Request, absent for anything else.
std::optional<TransactionId> bindingRequestId(std::string_view message);
// A Binding Success Response that tells the sender its address `mapped`
// (an AF_INET or AF_INET6 socket address) in an XOR-MAPPED-ADDRESS.
std::string buildBindingResponse(const TransactionId& id, const sockaddr_storage& mapped);

}  // namespace packet_tunnel
