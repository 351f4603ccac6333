// The scrambled DNS path: clients send DNS queries and attach/detach commands
// as single UDP datagrams, each XORed with a key byte derived from its length.
// hive forwards the queries to a configured resolver and scrambles the answers
// back to the sender from the same socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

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

  // The most datagrams one call below reads, and sends on.
  static constexpr int batch_size = 64;

  // Handle the datagrams waiting on the client socket or the upstream, up to
  // a batch: one system call reads them and one sends what they make (the
  // queries upstream, the answers to their clients). False when none was
  // waiting: the caller stops reading that socket until poll says it is
  // readable again.
  bool on_client_datagrams();
  bool on_upstream_datagrams();

 private:
  struct pending_query {
    socket_address sender;
    std::uint16_t client_id;
    std::chrono::steady_clock::time_point sent;
  };

  // What one batch sends: the datagrams' bytes one after another in one
  // string, each with its destination (none on the connected upstream).
  struct outgoing {
    std::size_t offset;
    std::size_t size;
    socket_address to;
    // The query's id towards the resolver, or the answer's towards its client.
    std::uint16_t id;
    // The errno of a datagram the kernel refused, 0 once it has gone.
    int error;
  };

  // Descrambles the datagram in its slot and adds it to the batch upstream.
  void handle_query(std::span<char> data, const socket_address& sender);
  void handle_answer(std::string_view answer);
  // Appends a datagram to the batch and returns where its bytes go.
  char* add_outgoing(std::size_t size, const socket_address* to, std::uint16_t id);
  // Sends every datagram of the batch on `fd`, noting each one's outcome.
  void send_outgoing(int fd);
  void log_query(std::uint16_t id, std::size_t size, const socket_address& sender);
  // The sender as text; the last one's text is kept, as one client mostly
  // sends many queries.
  const std::string& peer_text(const socket_address& sender);
  // Reads the waiting datagrams, up to a batch, into the receive slots: how
  // many came, 0 when none was waiting, -1 on another error.
  int receive(int fd);
  std::span<char> received(int i);
  void expire_pending();

  int socket_;
  int upstream_ = -1;
  event_log& log_;
  const fault_switches& faults_;
  // Queries waiting for their answer, by the id hive gave them upstream: two
  // clients may use the same id, so each query gets a fresh one.
  std::map<std::uint16_t, pending_query> pending_;
  std::uint16_t next_id_ = 1;
  // A slot of the largest datagram for each of a batch, made once (a fresh
  // 64 KiB per datagram cost more than the rest of its handling) and left
  // unwritten, so that the pages a small datagram does not reach are never
  // touched.
  std::unique_ptr<char[]> slots_;
  std::vector<mmsghdr> headers_;
  std::vector<iovec> vectors_;
  std::vector<socket_address> senders_;
  std::string outgoing_bytes_;
  std::vector<outgoing> outgoing_;
  std::vector<mmsghdr> send_headers_;
  std::vector<iovec> send_vectors_;
  socket_address last_peer_;
  std::string last_peer_text_;
};

}  // namespace hive
