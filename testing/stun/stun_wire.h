// The STUN messages (RFC 5389) the test responder reads and writes. Its own
// code, apart from every client's, so that a fault in a client's encoder
// cannot hide the same fault in the server that checks it.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stun_test {

using TransactionId = std::array<std::uint8_t, 12>;

// The transaction of a Binding Request (type 0x0001, no attributes needed);
// absent for any other datagram.
std::optional<TransactionId> bindingRequestId(std::string_view message);

// The address attribute a Binding Success Response carries.
enum class AddressAttribute {
  xorMapped,  // XOR-MAPPED-ADDRESS (0x0020)
  mapped,     // MAPPED-ADDRESS (0x0001), which clients of RFC 5389 skip
};

// A Binding Success Response for `id` that tells the sender its address
// `mapped` (an AF_INET or AF_INET6 socket address) in one attribute.
std::string buildBindingResponse(const TransactionId& id, const sockaddr_storage& mapped,
                                 AddressAttribute attribute = AddressAttribute::xorMapped);

// The IPv6 form of an IPv4 socket address (::ffff:a.b.c.d, same port); an
// IPv6 address unchanged.
sockaddr_storage asIpv6(const sockaddr_storage& address);

}  // namespace stun_test
