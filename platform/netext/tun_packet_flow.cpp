/*
 * Carries IP packets between a TUN device and a handler. apply() opens the device and configures
 * it through child processes, and readPackets() then starts a thread that polls the device
 * together with an eventfd. close() signals that eventfd, joins the thread and only then closes
 * the descriptors. apply() has to come before readPackets(), because the thread uses the
 * descriptors it sets. A 10-byte header precedes each packet in both directions; it is added and
 * removed here, so callers see bare packets.
 */
#include "netext/tun_packet_flow.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace netext {
namespace {

// Linux's struct virtio_net_hdr, in front of each packet of a device made
// with IFF_VNET_HDR (its header does not compile as C++).
struct VirtioNetHeader {
  std::uint8_t flags = 0;
  std::uint8_t gsoType = 0;
  std::uint16_t headerLength = 0;
  std::uint16_t gsoSize = 0;
  std::uint16_t checksumStart = 0;
  std::uint16_t checksumOffset = 0;
};
// Two single bytes and four 16-bit fields, with no padding. Reads and writes split at this size,
// so one extra byte would shift the start of every packet.
static_assert(sizeof(VirtioNetHeader) == 10);
// The packet's checksums are known good: the receiving kernel skips them.
constexpr std::uint8_t kVirtioNetDataValid = 2;

}  // namespace

TunPacketFlow::~TunPacketFlow() { close(); }

// Runs words[0] as a program and waits for it. The argument array is built before the fork, so the
// child allocates nothing: in a process with threads, another thread may have held the allocator's
// lock at the fork.
std::optional<std::string> TunPacketFlow::run(const std::vector<std::string>& words) const {
  std::vector<char*> argv;
  std::vector<std::string> copy = words;
  for (auto& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::string("packet flow: fork: ") + std::strerror(errno);
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A program that could not be executed exits with 127 and one killed by a signal has not exited
  // normally, so both end up as the failed command line.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  std::string line = "packet flow:";
  for (const auto& word : words) line += " " + word;
  return line + " failed";
}

std::optional<std::string> TunPacketFlow::apply(const TunnelNetworkSettings& settings) {
  // Without O_NONBLOCK the reader's inner loop would block once the device is drained and miss the
  // wake-up. O_CLOEXEC keeps the device out of the child processes.
  const int fd = ::open(options_.tunPath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "packet flow: open " + options_.tunPath + ": " + std::strerror(errno);
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    // The text is built before the close, which may change errno.
    std::string why = std::string("packet flow: TUNSETIFF: ") + std::strerror(errno);
    ::close(fd);
    return why;
  }
  // The request went in with an empty name, so the kernel chose one and wrote it back.
  name_ = request.ifr_name;
  fd_ = fd;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::vector<std::vector<std::string>> commands = {
      {options_.ip, "-4", "addr", "add", settings.ipv4Address, "peer", settings.ipv4Peer + "/32", "dev", name_},
      {options_.ip, "-6", "addr", "add", settings.ipv6Address, "peer", settings.ipv6Peer + "/128", "dev", name_,
       "nodad"},
      {options_.ip, "link", "set", "dev", name_, "mtu", std::to_string(settings.mtu), "up"},
  };
  // Stops at the first command that fails. The device stays open in that case until close() or the
  // destructor.
  for (const auto& command : commands)
    if (auto failure = run(command)) return failure;
  return std::nullopt;
}

void TunPacketFlow::readPackets(std::function<void(const Packets& packets)> handler) {
  reader_ = std::thread([this, handler = std::move(handler)] {
    std::string buffer(65536, '\0');
    VirtioNetHeader header;
    iovec parts[2] = {{&header, sizeof header}, {buffer.data(), buffer.size()}};
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // An interrupted poll leaves the fresh revents at zero, so that round just tries to read and
      // polls again.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      // Checked before the device, so steady traffic cannot hold up close(); packets still waiting
      // are dropped.
      if (fds[1].revents & POLLIN) return;
      // Everything that is waiting goes to the handler as one batch.
      Packets packets;
      for (;;) {
        const ssize_t n = ::readv(fd_, parts, 2);
        // Ends the batch when nothing is left (readv gives -1) or a read holds no more than the
        // header. A read of 1510 bytes yields a packet of 1500.
        if (n <= static_cast<ssize_t>(sizeof header)) break;
        packets.emplace_back(buffer.data(), static_cast<std::size_t>(n) - sizeof header);
      }
      if (!packets.empty()) handler(packets);
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
  });
}

void TunPacketFlow::writePacket(const void* packet, std::size_t length) {
  const int fd = fd_;
  if (fd < 0) return;
  VirtioNetHeader header;
  header.flags = kVirtioNetDataValid;
  iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(packet), length}};
  // Each write to the device is one packet, so header and data must go in a single call. The
  // result is ignored: a packet the device does not take is lost.
  [[maybe_unused]] ssize_t n = ::writev(fd, parts, 2);
}

// When on, the handler can get TCP packets larger than the MTU and with unfinished checksums, and
// it does not see the header that describes them.
void TunPacketFlow::allowUnsegmented(bool on) {
  const int fd = fd_;
  if (fd < 0) return;
  const unsigned offloads = on ? TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 : 0;
  [[maybe_unused]] int failed = ::ioctl(fd, TUNSETOFFLOAD, offloads);
}

// Can be called again, as the destructor does: every step then finds nothing to do. It must not be
// called from the packet handler, where the thread would join itself.
void TunPacketFlow::close() {
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
  if (reader_.joinable()) reader_.join();
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

}  // namespace netext
