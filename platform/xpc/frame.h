#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xpc {

// Frames on the helper socket: a 4-byte big-endian length, then that many
// bytes of one JSON text. A frame longer than kMaxFrame ends the connection.
inline constexpr std::size_t kMaxFrame = 1 << 20;

std::string encodeFrame(std::string_view json);

// Sends one whole frame of `json` on a blocking socket; false when the peer
// is gone.
bool sendFrame(int fd, std::string_view json);

// Collects bytes as they arrive and cuts them into frames. Not thread-safe:
// one reader owns it.
class FrameReader {
 public:
  void append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // The next whole frame's text, or nothing when it has not all arrived.
  // Sets `tooLong` (and returns nothing) when a frame exceeds kMaxFrame.
  std::optional<std::string> next(bool& tooLong);

 private:
  std::string buffer_;
};

}  // namespace xpc
