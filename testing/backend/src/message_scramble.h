// The byte scrambling of the message transport. Both directions are keyed
// by the low byte of the message's total length, which is why a request can
// only be read once the client has half-closed its side.
#pragma once

#include <string>

namespace backend {

// A request arrives with every byte XORed with (length AND 0xFF).
std::string descrambleRequest(const std::string& wire);

// A reply leaves as out[0] = plain[0] and
// out[i] = k XOR plain[i] XOR plain[i-1], with k = length AND 0xFF.
std::string scrambleReply(const std::string& plain);

}  // namespace backend
