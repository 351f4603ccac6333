#pragma once

#include "netext/vpn_connection.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace netext {

// What a connection and the packet-tunnel extension say to each other over
// the extension's Unix stream socket, one JSON object per frame (the
// 4-byte big-endian length framing of the helper socket):
//
//   to the extension    {"op": "start", "options": {"app": "...", ...}}
//                       {"op": "stop"}
//                       {"op": "message", "id": 7, "data": "<hex>"}
//   from the extension  {"op": "status", "status": "connected"}   (first frame, then on each change)
//                       {"op": "answer", "id": 7, "data": "<hex>" | null}
//                       {"refused": "why"}   (the only frame to a refused peer)
//
// Message bytes travel as hex, so that any bytes arrive as they were sent.
using Json = nlohmann::json;

std::string toHex(std::string_view bytes);
// Absent when `hex` is not an even number of hex digits.
std::optional<std::string> fromHex(std::string_view hex);

// Writes one whole frame on a blocking socket; false when the peer is gone.
bool writeFrame(int fd, const Json& frame);

// Connects to the extension's socket at `path`, checking first that the
// socket file and the process listening on it (SO_PEERCRED) belong to
// `ownerUid` (root in the program), so that no other user's process can
// pose as the extension. Returns the connected descriptor, or -1 with `why`.
int connectToExtension(const std::string& path, uid_t ownerUid, std::string& why);

}  // namespace netext
