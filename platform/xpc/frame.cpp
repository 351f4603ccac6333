/*
 * Turns JSON texts into length-prefixed frames for a stream socket, and cuts the received bytes
 * back into texts however they were split on the way.
 */
#include "xpc/frame.h"

#include <sys/socket.h>

#include <cerrno>

namespace xpc {

std::string encodeFrame(std::string_view json) {
  const auto size = static_cast<std::uint32_t>(json.size());
  std::string frame;
  frame.reserve(4 + json.size());
  // Highest byte first: a text of 300 bytes gets the prefix 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
  frame.append(json);
  return frame;
}

bool sendFrame(int fd, std::string_view json) {
  const std::string bytes = encodeFrame(json);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> FrameReader::next(bool& tooLong) {
  tooLong = false;
  if (buffer_.size() < 4) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(buffer_[i]);
  if (size > kMaxFrame) {
    tooLong = true;
    return std::nullopt;
  }
  // The prefix stays buffered until the whole text is there.
  if (buffer_.size() < 4 + size) return std::nullopt;
  std::string text = buffer_.substr(4, size);
  buffer_.erase(0, 4 + size);
  return text;
}

}  // namespace xpc
