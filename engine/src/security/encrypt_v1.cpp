#include "security/encrypt_v1.h"

namespace varnik {

void encrypt_v1(uint8_t key, const void* data, size_t length, std::string& out)
{
  out.clear();
  out.reserve(length);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i)
    out.push_back(static_cast<char>(bytes[i] ^ key));
}

void decrypt_v1(uint8_t key, const void* data, size_t length, std::string& out)
{
  encrypt_v1(key, data, length, out);
}

}  // namespace varnik
