#include "platform/utun_io.h"

#include <arpa/inet.h>
#include <sys/uio.h>

#include <atomic>

namespace {

constexpr ssize_t header_size = 4;
constexpr uint32_t ethertype_ipv4 = 0x0800;
constexpr uint32_t ethertype_ipv6 = 0x86dd;

std::atomic<varnik::platform::device_header> header_kind{varnik::platform::device_header::utun_family};

uint32_t header_value(bool ipv6)
{
  if (header_kind.load(std::memory_order_relaxed) == varnik::platform::device_header::tun_packet_info)
    return ipv6 ? ethertype_ipv6 : ethertype_ipv4;
  return ipv6 ? varnik::platform::utun_family_inet6 : varnik::platform::utun_family_inet;
}

// The header counts as part of the transfer only once all four bytes went.
ssize_t strip_header(ssize_t transferred)
{
  if (transferred <= 0)
    return transferred;
  return transferred >= header_size ? transferred - header_size : 0;
}

}  // namespace

void varnik::platform::set_device_header(device_header kind)
{
  header_kind.store(kind, std::memory_order_relaxed);
}

extern "C" ssize_t sys_read(int fd, void* buffer, size_t length)
{
  uint32_t family = 0;
  iovec parts[2] = {{&family, sizeof family}, {buffer, length}};
  return strip_header(readv(fd, parts, 2));
}

extern "C" ssize_t sys_write(int fd, const void* packet, size_t length)
{
  const auto* first = static_cast<const uint8_t*>(packet);
  const bool ipv6 = length > 0 && (first[0] >> 4) == 6;
  uint32_t family = htonl(header_value(ipv6));
  iovec parts[2] = {{&family, sizeof family}, {const_cast<void*>(packet), length}};
  return strip_header(writev(fd, parts, 2));
}
