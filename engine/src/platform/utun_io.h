// Packet I/O on a tunnel device descriptor. Every packet on the descriptor is
// preceded by a 4-byte protocol family in network byte order: 2 for IPv4 and
// 30 for IPv6, the framing of the utun devices. The framing stays here at the
// device layer: callers see bare IP packets.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace varnik::platform {

inline constexpr uint32_t utun_family_inet = 2;
inline constexpr uint32_t utun_family_inet6 = 30;

// What sys_write puts in the four header bytes: the utun protocol family
// (the default), or the packet information of a Linux TUN device made
// without IFF_NO_PI (two bytes of flags, none, then the ethertype). The
// device creator selects it once, before any packet flows; sys_read ignores
// the header's value either way.
//
// tun_offload is the packet information followed by the 10-byte virtio-net
// header of a Linux TUN device made with IFF_VNET_HDR, which lets the kernel
// hand over a TCP packet of many segments at once (up to 64 KiB) with its
// transport checksum left unfinished; the stack takes such packets as they
// are. sys_write marks the engine's packets as checksummed, so that the
// kernel does not check them again.
enum class device_header { utun_family, tun_packet_info, tun_offload };
void set_device_header(device_header kind);

// Lets the kernel hand over unsegmented TCP packets with unfinished transport
// checksums (on), or only finished, MTU-sized packets (off), on a tun_offload
// device; nothing for the other kinds. Only the user-space stack takes the
// former: a mode that forwards packets whole needs them off. Any thread.
// Whether the device now does as asked.
bool set_device_offload(int fd, bool on);

}  // namespace varnik::platform

extern "C" {

// Reads one packet into `buffer` (at most `length` bytes), without its
// headers. Returns the packet length, 0 when the headers arrived only in
// part, or the read result itself when it is 0 or negative (errno tells why).
ssize_t sys_read(int fd, void* buffer, size_t length);

// Writes one packet with the header that its first byte calls for (IPv6 when
// the high nibble is 6). Returns the packet bytes written, 0 when only part of
// the headers went out, or the write result itself when it is 0 or negative.
ssize_t sys_write(int fd, const void* packet, size_t length);
}
