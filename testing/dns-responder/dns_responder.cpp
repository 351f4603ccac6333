#include "dns_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace dns_test {

namespace {

using Clock = std::chrono::steady_clock;

// A header and at least one byte of question, with QR clear.
bool isQuery(std::string_view bytes) { return bytes.size() > 12 && (static_cast<unsigned char>(bytes[2]) & 0x80) == 0; }

int bound(int type, const std::string& address, std::uint16_t port, std::uint16_t& boundPort) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t size = sizeof in;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &size) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 8) != 0)) {
    ::close(fd);
    return -1;
  }
  boundPort = ntohs(in.sin_port);
  return fd;
}

struct Pending {
  Clock::time_point due;
  std::string bytes;
  sockaddr_in to;
};

}  // namespace

std::optional<DnsResponder::Mode> DnsResponder::modeNamed(std::string_view name) {
  if (name == "answer") return Mode::answer;
  if (name == "silent") return Mode::silent;
  if (name == "noise-first") return Mode::noiseFirst;
  return std::nullopt;
}

DnsResponder::DnsResponder(const std::string& address, std::uint16_t port, Mode mode, std::chrono::milliseconds delay,
                           std::optional<std::uint16_t> controlPort)
    : mode_(mode), delayMs_(static_cast<int>(delay.count())) {
  fd_ = bound(SOCK_DGRAM, address, port, port_);
  // The noise leaves from the resolver's address but another port, so a
  // client whose socket is connected to the resolver never sees it.
  noise_ = bound(SOCK_DGRAM, address, 0, noisePort_);
  if (controlPort) control_ = bound(SOCK_STREAM, "127.0.0.1", *controlPort, controlPort_);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
}

DnsResponder::~DnsResponder() {
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {fd_, noise_, control_, wake_})
    if (fd >= 0) ::close(fd);
}

void DnsResponder::serveControl() {
  const int client = ::accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  std::string line;
  char c = 0;
  while (line.size() < 100 && ::read(client, &c, 1) == 1 && c != '\n') line += c;
  bool done = false;
  if (line.rfind("mode ", 0) == 0) {
    if (const auto mode = modeNamed(line.substr(5))) {
      mode_ = *mode;
      done = true;
    }
  } else if (line.rfind("delay ", 0) == 0) {
    try {
      delayMs_ = std::max(0, std::stoi(line.substr(6)));
      done = true;
    } catch (const std::exception&) {
    }
  }
  const std::string reply = done ? "ok\n" : "error\n";
  [[maybe_unused]] ssize_t n = ::write(client, reply.data(), reply.size());
  ::close(client);
}

void DnsResponder::serve() {
  std::vector<Pending> pending;
  char buffer[1500];
  for (;;) {
    int timeout = -1;
    if (!pending.empty()) {
      const auto next = std::min_element(pending.begin(), pending.end(),
                                         [](const Pending& a, const Pending& b) { return a.due < b.due; });
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next->due - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, wait));
    }
    pollfd fds[3] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}, {control_, POLLIN, 0}};
    if (::poll(fds, control_ >= 0 ? 3 : 2, timeout) < 0 || (fds[1].revents & POLLIN)) return;
    if (control_ >= 0 && (fds[2].revents & POLLIN)) serveControl();
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n > 0 && isQuery(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        ++queries_;
        const Mode mode = mode_;
        if (mode != Mode::silent) {
          std::string answer(buffer, static_cast<std::size_t>(n));
          answer[2] = static_cast<char>(static_cast<unsigned char>(answer[2]) | 0x80);
          if (mode == Mode::noiseFirst)
            ::sendto(noise_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
          pending.push_back({Clock::now() + std::chrono::milliseconds(delayMs_.load()), std::move(answer), from});
        }
      }
    }
    const auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      ::sendto(fd_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
      ++answered_;
      it = pending.erase(it);
    }
  }
}

}  // namespace dns_test
