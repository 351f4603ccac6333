// MD5 (RFC 1321) as lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <string>

namespace varnik {

// Replaces `out` with the 32 lower-case hex digits of the digest of the bytes.
void md5_bytes(const void* bytes, size_t length, std::string& out);

}  // namespace varnik
