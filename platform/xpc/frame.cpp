#include "xpc/frame.h"

namespace xpc {

std::string encodeFrame(std::string_view json) {
  const auto size = static_cast<std::uint32_t>(json.size());
  std::string frame;
  frame.reserve(4 + json.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
  frame.append(json);
  return frame;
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
  if (buffer_.size() < 4 + size) return std::nullopt;
  std::string text = buffer_.substr(4, size);
  buffer_.erase(0, 4 + size);
  return text;
}

}  // namespace xpc
