/*
 * XORs message bytes with a key taken from the text's own length, which neither direction changes.
 */
#include "message_scramble.h"

namespace backend {

std::string descrambleRequest(const std::string& wire) {
  const auto key = static_cast<char>(wire.size() & 0xff);
  std::string plain = wire;
  for (char& byte : plain) byte ^= key;
  return plain;
}

std::string scrambleReply(const std::string& plain) {
  const auto key = static_cast<char>(plain.size() & 0xff);
  std::string wire = plain;
  // Chains on the plain byte before, not the scrambled one; an empty text skips the loop.
  for (size_t i = 1; i < plain.size(); ++i) wire[i] = static_cast<char>(key ^ plain[i] ^ plain[i - 1]);
  return wire;
}

}  // namespace backend
