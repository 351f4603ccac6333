/*
 * Moves single IP packets through a tunnel descriptor, using scatter and gather I/O to keep the
 * device's headers apart from the caller's buffer without copying the packet. One process-wide
 * header kind decides how many header bytes go in front and what they hold, so it has to match the
 * way the device was made. Reads and writes both take the header length off the result before
 * returning it.
 */
#include "platform/utun_io.h"

#include <arpa/inet.h>
#include <sys/uio.h>
#if defined(__linux__)
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#endif

#include <atomic>

namespace {

constexpr ssize_t family_size = 4;
constexpr uint32_t ethertype_ipv4 = 0x0800;
constexpr uint32_t ethertype_ipv6 = 0x86dd;

// Linux's struct virtio_net_hdr, in front of each packet of a device made
// with IFF_VNET_HDR (its header does not compile as C++).
struct virtio_net_header {
  uint8_t flags = 0;
  uint8_t gso_type = 0;
  uint16_t header_length = 0;
  uint16_t gso_size = 0;
  uint16_t checksum_start = 0;
  uint16_t checksum_offset = 0;
};
static_assert(sizeof(virtio_net_header) == 10);
// The packet's checksums are known good: the receiving kernel skips them.
constexpr uint8_t virtio_net_data_valid = 2;

// Relaxed order is enough, because no other data is published through this value.
std::atomic<varnik::platform::device_header> header_kind{
    varnik::platform::device_header::utun_family};

varnik::platform::device_header kind()
{
  return header_kind.load(std::memory_order_relaxed);
}

uint32_t header_value(bool ipv6)
{
  if (kind() == varnik::platform::device_header::utun_family)
    return ipv6 ? varnik::platform::utun_family_inet6 : varnik::platform::utun_family_inet;
  // In network byte order 0x0800 becomes the bytes 00 00 08 00: two empty flag bytes, then the
  // ethertype.
  return ipv6 ? ethertype_ipv6 : ethertype_ipv4;
}

// The headers count as part of the transfer only once all of them went.
ssize_t strip_headers(ssize_t transferred, ssize_t headers)
{
  if (transferred <= 0)
    return transferred;
  // With 14 header bytes, a transfer of 1514 gives 1500, and one of 10 gives 0 instead of a
  // negative count that would look like an error.
  return transferred >= headers ? transferred - headers : 0;
}

}  // namespace

void varnik::platform::set_device_header(device_header kind)
{
  header_kind.store(kind, std::memory_order_relaxed);
}

bool varnik::platform::set_device_offload(int fd, bool on)
{
  if (kind() != device_header::tun_offload)
    return true;
#if defined(__linux__)
  const unsigned offloads = on ? TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 : 0;
  return ioctl(fd, TUNSETOFFLOAD, offloads) == 0;
#else
  (void)fd;
  // Without this ioctl, switching off counts as done and switching on is reported as refused.
  return !on;
#endif
}

extern "C" ssize_t sys_read(int fd, void* buffer, size_t length)
{
  uint32_t family = 0;
  virtio_net_header offload;
  iovec parts[3] = {{&family, sizeof family}, {&offload, sizeof offload}, {buffer, length}};
  if (kind() == varnik::platform::device_header::tun_offload)
    return strip_headers(readv(fd, parts, 3), family_size + ssize_t{sizeof offload});
  // Moves the caller's buffer into the second slot, so that the two-part transfer passes over the
  // virtio header.
  parts[1] = parts[2];
  return strip_headers(readv(fd, parts, 2), family_size);
}

extern "C" ssize_t sys_write(int fd, const void* packet, size_t length)
{
  const auto* first = static_cast<const uint8_t*>(packet);
  // The length is checked before the first byte is read; an empty packet is framed as IPv4.
  const bool ipv6 = length > 0 && (first[0] >> 4) == 6;
  uint32_t family = htonl(header_value(ipv6));
  virtio_net_header offload;
  offload.flags = virtio_net_data_valid;
  iovec parts[3] = {
      {&family, sizeof family}, {&offload, sizeof offload}, {const_cast<void*>(packet), length}};
  if (kind() == varnik::platform::device_header::tun_offload)
    return strip_headers(writev(fd, parts, 3), family_size + ssize_t{sizeof offload});
  parts[1] = parts[2];
  return strip_headers(writev(fd, parts, 2), family_size);
}
