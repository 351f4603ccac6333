// The byte scramble of the DNS fast path: every byte XOR one key byte. The
// two names are one operation, so that each side reads as what it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnik {

// Empties `out`, then appends each input byte XOR `key`; `out` ends with the
// input's length. `data` may be null when `length` is 0.
void encrypt_v1(uint8_t key, const void* data, size_t length, std::string& out);
void decrypt_v1(uint8_t key, const void* data, size_t length, std::string& out);
// Writes the `length` scrambled bytes to `out`, which may be `data` itself.
void encrypt_v1(uint8_t key, const void* data, size_t length, char* out);

}  // namespace varnik
