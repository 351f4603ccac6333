#include "platform/utun_io.h"

#include <arpa/inet.h>
#include <sys/uio.h>

namespace {

constexpr ssize_t header_size = 4;

// The header counts as part of the transfer only once all four bytes went.
ssize_t strip_header(ssize_t transferred)
{
  if (transferred <= 0)
    return transferred;
  return transferred >= header_size ? transferred - header_size : 0;
}

}  // namespace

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
  uint32_t family = htonl(ipv6 ? varnik::platform::utun_family_inet6
                               : varnik::platform::utun_family_inet);
  iovec parts[2] = {{&family, sizeof family}, {const_cast<void*>(packet), length}};
  return strip_header(writev(fd, parts, 2));
}
