/*
 * Answers STUN Binding Requests on one UDP socket in the way the chosen mode prescribes. The
 * constructor binds the socket and creates an eventfd; serve() waits on both, lets stun_wire parse
 * each datagram and build the reply, and sends that to the datagram's source. The destructor
 * signals the eventfd to end the loop. The counters are atomic because other threads may read them
 * while serve() runs.
 */
#include "stun_responder.h"

#include "stun_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace stun_test {

std::optional<StunResponder::Mode> StunResponder::modeNamed(std::string_view name) {
  struct Named {
    std::string_view name;
    Mode mode;
  };
  static constexpr Named modes[] = {
      {"answer", Mode::answer},          {"noise-first", Mode::noiseFirst},
      {"silent", Mode::silent},          {"wrong-transaction", Mode::wrongTransaction},
      {"mapped-only", Mode::mappedOnly}, {"ipv6-mapped", Mode::ipv6Mapped},
  };
  for (const Named& entry : modes)
    if (entry.name == name) return entry.mode;
  return std::nullopt;
}

StunResponder::StunResponder(const std::string& address, std::uint16_t port, Mode mode) : mode_(mode) {
  sockaddr_storage bound{};
  socklen_t size = 0;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&bound);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
  if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    size = sizeof *in4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    size = sizeof *in6;
  } else {
    // Host names are not resolved; fd_ stays -1, which ok() reports.
    return;
  }
  fd_ = ::socket(bound.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&bound), size) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  // Read back from the socket, because with port 0 the kernel has picked one.
  port_ = ntohs(bound.ss_family == AF_INET ? in4->sin_port : in6->sin6_port);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
}

StunResponder::~StunResponder() {
  if (wake_ >= 0) {
    // Makes wake_ readable, which ends the poll without a timeout in serve(). The join has to come
    // before the closes, or the thread could still be using the descriptors.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

void StunResponder::serve() {
  char buffer[1500];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // The wake is tested before the socket is read, so a stop wins over datagrams still waiting.
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n <= 0) continue;
    const std::optional<TransactionId> id = bindingRequestId(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!id) continue;
    ++requests_;
    const auto send = [&](const std::string& bytes) {
      ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
      ++sent_;
    };
    TransactionId other = *id;
    // Flipping the bits of one byte is enough to give an ID that differs from the request's.
    other[0] ^= 0xff;
    switch (mode_) {
      case Mode::silent:
        // `continue` goes on to the next datagram and skips ++answered_ below; the modes that send
        // a right answer `break` out of the switch to reach it.
        continue;
      case Mode::wrongTransaction:
        send(buildBindingResponse(other, from));
        continue;
      case Mode::mappedOnly:
        send(buildBindingResponse(*id, from, AddressAttribute::mapped));
        continue;
      case Mode::ipv6Mapped:
        send(buildBindingResponse(*id, asIpv6(from)));
        break;
      case Mode::noiseFirst: {
        send("not a stun message");
        // Only the address inside the message changes; the datagram itself still goes to `from`.
        sockaddr_storage elsewhere = from;
        if (from.ss_family == AF_INET6)
          reinterpret_cast<sockaddr_in6&>(elsewhere).sin6_port = htons(9);
        else
          reinterpret_cast<sockaddr_in&>(elsewhere).sin_port = htons(9);
        send(buildBindingResponse(other, elsewhere));
        send(buildBindingResponse(*id, from));
        break;
      }
      case Mode::answer:
        send(buildBindingResponse(*id, from));
        break;
    }
    ++answered_;
  }
}

}  // namespace stun_test
