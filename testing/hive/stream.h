// One TLS stream from a client: handshake, request head, then the service the
// head asks for. Each stream runs on a thread of its own with blocking-free
// sockets and poll, so a slow or stuck peer holds up nobody else.
#pragma once

#include <string>

#include <openssl/ssl.h>

#include "address.h"
#include "event_log.h"
#include "faults.h"

namespace hive {

// Above this many bytes queued towards one side, hive stops reading from the
// other side until the queue has drained below it again.
inline constexpr std::size_t high_water = 256 * 1024;

// What every stream shares with the server; all of it outlives the streams.
struct stream_context {
  SSL_CTX* tls = nullptr;
  event_log* log = nullptr;
  const fault_switches* faults = nullptr;
  int stop_fd = -1;             // readable once the server stops
  std::string server_name;      // the default "t" of the node status answer
  const json* state = nullptr;  // the node status answer; null: none configured
};

// Serves the accepted, non-blocking socket `fd` until the stream ends, then
// closes it.
void run_stream(int fd, const socket_address& peer, const stream_context& context);

}  // namespace hive
