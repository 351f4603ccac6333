#include "security/encrypt_v1.h"

namespace varnik {

void encrypt_v1(uint8_t key, const void* data, size_t length, std::string& out)
{
  // Sized first and written in place: a loop the compiler vectorises, where
  // appending byte by byte checked the capacity for every byte.
  out.resize(length);
  encrypt_v1(key, data, length, out.data());
}

void encrypt_v1(uint8_t key, const void* data, size_t length, char* out)
{
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<char>(bytes[i] ^ key);
}

void decrypt_v1(uint8_t key, const void* data, size_t length, std::string& out)
{
  encrypt_v1(key, data, length, out);
}

}  // namespace varnik
