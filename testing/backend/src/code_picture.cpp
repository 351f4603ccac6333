/*
 * Draws a string of digits into a greyscale bitmap and wraps it as a PNG, using zlib only for
 * compression and checksums; a base64 helper makes the bytes fit for JSON. The pixels are laid out
 * as PNG scanlines from the start, so the buffer can be compressed as it stands.
 */
#include "code_picture.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace backend {

namespace {

// Rows of each digit, top to bottom; bit 4 is the leftmost column.
constexpr std::array<std::array<uint8_t, 7>, 10> font{{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
}};

// Pixels per font dot, in both directions.
constexpr int scale = 4;
constexpr int margin = 8;
constexpr int advance = 6;  // five columns and one of space

void putBig(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((value >> shift) & 0xFF));
}

// The length counts the body alone, while the checksum covers type and body together, hence the
// joined string.
void putChunk(std::string& out, const char* type, const std::string& body) {
  putBig(out, uint32_t(body.size()));
  std::string typed(type, 4);
  typed += body;
  out += typed;
  putBig(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

}  // namespace

// Six digits give 8 * 2 + 6 * 6 * 4 = 160 pixels by 8 * 2 + 7 * 4 = 44.
std::string codePicturePng(const std::string& digits) {
  const int width = margin * 2 + int(digits.size()) * advance * scale;
  const int height = margin * 2 + 7 * scale;
  // One filter byte (0, none) before each row of grey samples; white ground.
  std::vector<uint8_t> raw(size_t(height) * (width + 1), 0xFF);
  for (int y = 0; y < height; ++y) raw[size_t(y) * (width + 1)] = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A skipped character still takes its place, as x is computed from `i`.
    if (digits[i] < '0' || digits[i] > '9') continue;
    const auto& glyph = font[size_t(digits[i] - '0')];
    for (int row = 0; row < 7; ++row)
      for (int column = 0; column < 5; ++column) {
        // Column 0 tests bit 4: a row of 0x04 lights column 2 only.
        if (!(glyph[size_t(row)] & (0x10 >> column))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            const int x = margin + int(i) * advance * scale + column * scale + dx;
            const int y = margin + row * scale + dy;
            // The extra 1 steps over the row's filter byte.
            raw[size_t(y) * (width + 1) + 1 + size_t(x)] = 0x20;
          }
      }
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(), uLong(raw.size())) != Z_OK)
    throw std::runtime_error("code picture: compression failed");
  packed.resize(packedSize);

  // The length is explicit here and in the header below, where the text holds zero bytes.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  putBig(header, uint32_t(width));
  putBig(header, uint32_t(height));
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale, no interlace
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", "");
  return png;
}

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the spare byte: 4 input bytes need 8
  // characters and 1 more, and the resize drops it.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  text.resize(size_t(written));
  return text;
}

}  // namespace backend
