/*
 * Carries the pieces both ends of the extension link share: hex text for binary data inside JSON,
 * frame writing, and the client's connect. JSON strings must be valid UTF-8, which message bytes
 * need not be, hence the hex. Connecting checks the socket file first and the process behind it
 * afterwards, and returns either an open descriptor that the caller must close or -1 with the
 * reason in `why`.
 */
#include "netext/provider_wire.h"

#include "xpc/frame.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netext {

std::string toHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would shift to a negative index into the digits.
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

std::optional<std::string> fromHex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4a" the values are 4 and 10, giving 4 * 16 + 10 = 74, the byte 'J'.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

bool writeFrame(int fd, const Json& frame) { return xpc::sendFrame(fd, frame.dump()); }

int connectToExtension(const std::string& path, uid_t ownerUid, std::string& why) {
  // lstat does not follow a symbolic link, so a link at this path is refused even if it leads to a
  // proper socket.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    why = "extension socket " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ownerUid) {
    why = "extension socket " + path + " is not a socket owned by uid " + std::to_string(ownerUid);
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, since the copy below includes the terminating zero: with Linux's
  // 108-byte field the longest path is 107 bytes.
  if (path.size() >= sizeof address.sun_path) {
    why = "extension socket path too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("extension socket: ") + std::strerror(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = "extension connect " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  // The file's owner does not tell who is listening, so the kernel is asked for the uid at the
  // other end before the descriptor is handed out.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ownerUid) {
    why = "extension at " + path + " does not run as uid " + std::to_string(ownerUid);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace netext
