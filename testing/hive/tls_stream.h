// The server side of one TLS connection. It reads through a memory BIO so that
// hive sees the client's raw bytes before the TLS library does: clients may
// send their first flight with two bytes rewritten (the record type at offset
// 0 and the handshake type at offset 5 set to 0x37), and hive restores them.
// The records it makes go straight into its send queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace hive {

// The byte that a rewritten first flight carries in place of the record type
// 0x16 (handshake) and of the handshake type 0x01 (ClientHello).
inline constexpr std::uint8_t rewritten_byte = 0x37;

// Restores the rewritten bytes of a client's first flight in place. `offset`
// is the position of `data` in the stream, so the repair also works when the
// first six bytes arrive split over several reads.
void undo_first_flight_rewrite(std::uint64_t offset, unsigned char* data, std::size_t size);

enum class io_result { ok, again, closed, failed };

// Makes a server context from a PEM certificate chain and key (TLS 1.2 and
// 1.3); throws std::runtime_error with the reason when they do not load or do
// not match, or when the certificate is not valid for `server_name`.
SSL_CTX* make_server_context(const std::string& cert_file, const std::string& key_file, const std::string& server_name);

class tls_stream {
 public:
  // `fd` is a non-blocking connected socket; the stream does not own it.
  tls_stream(SSL_CTX* context, int fd);
  ~tls_stream();
  tls_stream(const tls_stream&) = delete;
  tls_stream& operator=(const tls_stream&) = delete;

  // Moves what the socket holds into the TLS engine (at most one read).
  // closed: the peer ended the TCP stream.
  io_result pull();

  // Advances the handshake; ok once it is done, again while it needs more
  // bytes, failed (with `error` set) when the TLS library gave up.
  io_result handshake(std::string& error);

  // Decrypts the next record (or the rest of one) into `out`. again: nothing
  // complete is buffered; closed: the peer sent its close notification.
  io_result read(std::string& out);

  // Encrypts `data` as one record (several when it exceeds the record limit)
  // into the send queue.
  void write(std::string_view data);

  // Queues the close notification.
  void shutdown();

  // Sends as much of the send queue as the socket takes now.
  io_result push();

  // Encrypted bytes waiting for the socket.
  std::size_t queued() const { return wire_out_.size(); }

  // The server name the client asked for (SNI), empty when it sent none.
  std::string server_name() const;

  // Whether the handshake resumed an earlier session (a ticket) rather than
  // running in full.
  bool resumed() const { return SSL_session_reused(ssl_) == 1; }

  // The encrypted bytes not yet sent, in the order the TLS library wrote them.
  class send_queue {
   public:
    void append(const char* data, std::size_t size);
    const char* next() const { return bytes_.data() + sent_; }
    std::size_t size() const { return bytes_.size() - sent_; }
    // Drops `size` bytes from the front: the socket has taken them.
    void advance(std::size_t size);

   private:
    std::string bytes_;
    std::size_t sent_ = 0;
  };

 private:
  SSL* ssl_ = nullptr;
  BIO* read_bio_ = nullptr;   // network to TLS; owned by ssl_
  BIO* write_bio_ = nullptr;  // TLS to wire_out_; owned by ssl_
  int fd_;
  std::uint64_t received_ = 0;
  send_queue wire_out_;
};

}  // namespace hive
