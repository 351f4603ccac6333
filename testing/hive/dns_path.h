// The scrambled DNS path: clients send DNS queries and attach/detach commands
// as single UDP datagrams, each XORed with a key byte derived from its length.
// hive forwards the queries to a configured resolver and scrambles the answers
// back to the sender from the same socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "event_log.h"
#include "faults.h"

namespace hive {

// XORs every byte with (size mod 256) | mask; the same call undoes it.
std::string scramble(std::string_view data);

struct dns_command {
  bool attach = false;
  std::string target;
  std::string name;
};

// A descrambled datagram is a command when its first byte is its own length
// (mod 256), its second is 1 (attach) or 0 (detach), and a JSON object with
// "target" and "name" follows. No DNS query looks like that: the third byte of
// a query would give it the unassigned opcode 15.
std::optional<dns_command> parse_dns_command(std::string_view plain);

class dns_path {
 public:
  // `socket` is the bound UDP socket clients send to; `resolver` the upstream
  // server (none: queries are recorded and dropped). Neither socket is shared
  // with other threads: the server's accept thread runs every call.
  dns_path(int socket, std::optional<socket_address> resolver, event_log& log, const fault_switches& faults);
  ~dns_path();
  dns_path(const dns_path&) = delete;
  dns_path& operator=(const dns_path&) = delete;

  // The socket towards the resolver, -1 when there is none.
  int upstream() const { return upstream_; }

  // Handle one datagram that is waiting on the client socket or the upstream.
  // False when none was waiting: the caller stops reading that socket until
  // poll says it is readable again.
  bool on_client_datagram();
  bool on_upstream_datagram();

 private:
  struct pending_query {
    socket_address sender;
    std::uint16_t client_id;
    std::chrono::steady_clock::time_point sent;
  };

  void handle_query(const std::string& plain, const socket_address& sender);
  void log_query(std::uint16_t id, std::size_t size, const socket_address& sender);
  // The sender as text; the last one's text is kept, as one client mostly
  // sends many queries.
  const std::string& peer_text(const socket_address& sender);
  // Reads one datagram into `data` through the one receive buffer.
  bool receive(int fd, std::string& data, socket_address& from);
  void expire_pending();

  int socket_;
  int upstream_ = -1;
  event_log& log_;
  const fault_switches& faults_;
  // Queries waiting for their answer, by the id hive gave them upstream: two
  // clients may use the same id, so each query gets a fresh one.
  std::map<std::uint16_t, pending_query> pending_;
  std::uint16_t next_id_ = 1;
  // Room for the largest datagram, made once: a fresh 64 KiB per datagram
  // cost more than the rest of its handling.
  std::vector<char> buffer_;
  socket_address last_peer_;
  std::string last_peer_text_;
};

}  // namespace hive
