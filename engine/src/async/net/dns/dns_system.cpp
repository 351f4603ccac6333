// The libuv side of DNS forwarding: dns_ss is a host socket; dns_cc, the
// in-stack endpoint, is reached only through the datagram interface.
#include "async/net/dns/dns_system.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/tunnel/udp_srv.h"
#include "async/net/udp.h"
#include "engine_config.h"
#include "env/env.h"
#include "security/encrypt_v1.h"

namespace varnik::async::net::dns_system {

// Never destroyed: the engine loop thread, which the run modes detach, may
// still use it while the host process exits and destroys its static objects.
std::map<uint16_t, std::shared_ptr<_dns_cache>>& dns_cache_map =
    *new std::map<uint16_t, std::shared_ptr<_dns_cache>>;
std::atomic<uint32_t> dns_fast_success_count{0};
std::atomic<uint32_t> dns_fast_failure_count{0};
uint32_t dns_fast_begin_success_timestamp = 0;

namespace {

// Both live for the process and are never closed.
udp* dns_ss = nullptr;
udp* dns_cc = nullptr;
std::atomic<bool> initialised{false};
clock_fn dns_clock = &sys_now;
// The next candidate for a query's outgoing id.
uint16_t next_id = 1;

constexpr uint8_t command_attach = 1;
constexpr uint8_t command_detach = 0;

uint32_t now()
{
  return dns_clock();
}

void udp_written(udp*, size_t, error) {}

// HiveIP:HivePort as last read, and as an addr; never destroyed, like the
// map above.
struct hive_cache {
  std::string ip;
  std::string port;
  addr address;
};
hive_cache& hive_seen = *new hive_cache;

// The server's address, parsed again only when the options have changed
// since the last look: every query and answer needs it.
const addr& hive_address()
{
  std::shared_lock lock(configure::_mutex);
  if (configure::hiveip != hive_seen.ip || configure::hiveport != hive_seen.port) {
    hive_seen.ip = configure::hiveip;
    hive_seen.port = configure::hiveport;
    hive_seen.address = addr(hive_seen.ip, hive_seen.port);
  }
  return hive_seen.address;
}

// The scrambled form of the datagram being sent, and the plain form of the
// answer being handed on: buffers of the loop thread, reused for every
// datagram (two, as handing an answer on may send a query) and never
// destroyed, like the map above.
std::string& wire_buffer = *new std::string;
std::string& answer_buffer = *new std::string;

// Scrambles the datagram and sends it to the server; `done` sees the outcome.
void send_to_hive(const void* plain, size_t length, udp::write_fn done)
{
  if (!dns_ss)
    return;
  encrypt_v1(scramble_key(length), plain, length, wire_buffer);
  dns_ss->write(hive_address(), wire_buffer.data(), wire_buffer.size(), std::move(done));
}

// A JSON string literal of the text: quotes, backslashes and control
// characters escaped; other bytes (UTF-8 included) as they are.
std::string json_string(const std::string& text)
{
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

// An outgoing id that no waiting query holds (the map is swept, so it is
// never full in practice; a full map reuses the candidate).
uint16_t fresh_id()
{
  for (int tries = 0; tries < 0x10000; ++tries) {
    const uint16_t id = next_id++;
    if (!dns_cache_map.count(id))
      return id;
  }
  return next_id++;
}

uint16_t id_in(const std::string& message)
{
  uint16_t id = 0;
  std::memcpy(&id, message.data(), sizeof id);
  return id;
}

void put_id(std::string& message, uint16_t id)
{
  std::memcpy(message.data(), &id, sizeof id);
}

// When the last sweep ran: at the same millisecond every waiting query is
// younger than the limit still, as the sweep left it or as it was made.
uint32_t last_sweep = 0;
bool swept = false;

// Gives up every query that has waited query_limit_ms or more; each counts
// as one fast failure.
void sweep()
{
  const uint32_t t = now();
  if (swept && t == last_sweep)
    return;
  swept = true;
  last_sweep = t;
  int expired = 0;
  for (auto it = dns_cache_map.begin(); it != dns_cache_map.end();) {
    if (static_cast<uint32_t>(t - it->second->created) >= query_limit_ms) {
      it = dns_cache_map.erase(it);
      ++expired;
    } else {
      ++it;
    }
  }
  for (int i = 0; i < expired; ++i)
    on_dns_fast_failure();
}

void on_answer(udp*, const addr& from, const addr&, const void* data, size_t length, error e)
{
  if (e.is_fail() || length == 0)
    return;
  // Answers come from the server only: anyone else who learnt the socket's
  // port could otherwise answer the machine's look-ups.
  const addr& server = hive_address();
  if (from.family != server.family || from.ip != server.ip || from.port != server.port)
    return;
  std::string& answer = answer_buffer;
  decrypt_v1(scramble_key(length), data, length, answer);
  if (answer.size() < 2)
    return;
  auto it = dns_cache_map.find(id_in(answer));
  if (it == dns_cache_map.end())
    return;
  const std::shared_ptr<_dns_cache> entry = it->second;
  dns_cache_map.erase(it);
  put_id(answer, entry->program_id);
  dns_cc->write(entry->client, entry->server, answer.data(), answer.size(),
                [](udp*, size_t, error) { on_dns_fast_success(); });
  if (configure::force.load() == 0)
    configure::match_and_store_dns_answer(answer.data(), static_cast<int>(answer.size()));
}

// Writes the scrambled form of the query to `wire` (`length` bytes), under
// `wire_id` in place of the program's id when it has one.
void scramble_query(const void* data, size_t length, uint16_t wire_id, char* wire)
{
  const uint8_t key = scramble_key(length);
  encrypt_v1(key, data, length, wire);
  if (length >= 2)
    encrypt_v1(key, &wire_id, sizeof wire_id, wire);
}

// A query that has left waits for its answer, which the socket is reading
// for from its first query on; one that could not leave waits no more.
void sent(udp* socket, uint16_t wire_id, bool ok)
{
  if (ok)
    socket->read(&on_answer);
  else
    dns_cache_map.erase(wire_id);
}

// The queries of a loop turn after its first: scrambled one after another,
// they leave together, in as few system calls as the socket can, once the
// turn ends or enough have gathered (the first goes at once, so a lone query
// waits for nothing).
class outbox_t final : public async::turn_end {
public:
  // Whether this loop turn has sent its first query.
  bool turn_started() const { return started_; }
  // Marks the turn as one that has sent its first query.
  void start_turn()
  {
    started_ = true;
    env::mainevt->at_turn_end(this);
  }
  // How many queries wait to be sent.
  size_t size() const { return queued_.size(); }
  // Room at the end for a datagram of `length` bytes with that id.
  char* add(size_t length, uint16_t wire_id)
  {
    queued_.push_back({bytes_.size(), length, wire_id});
    bytes_.resize(bytes_.size() + length);
    return bytes_.data() + queued_.back().offset;
  }

  void on_turn_end() override
  {
    started_ = false;
    send();
  }

  // Sends what is queued.
  void send()
  {
    if (queued_.empty())
      return;
    datagrams_.clear();
    for (const queued& q : queued_)
      datagrams_.push_back({bytes_.data() + q.offset, q.length, false});
    dns_ss->write_many(hive_address(), datagrams_.data(), datagrams_.size());
    for (size_t i = 0; i < queued_.size(); ++i)
      sent(dns_ss, queued_[i].wire_id, datagrams_[i].sent);
    queued_.clear();
    bytes_.clear();
  }

private:
  struct queued {
    size_t offset;
    size_t length;
    uint16_t wire_id;
  };
  bool started_ = false;
  std::string bytes_;
  std::vector<queued> queued_;
  std::vector<udp_datagram> datagrams_;
};
// Never destroyed, like the map above.
outbox_t& outbox = *new outbox_t;
// A turn with many queries sends them in groups of this many as they come,
// so that hive and its resolver work on the first while the stack takes in
// the rest (64 in flight: about a tenth more queries per second than all at
// the turn's end).
constexpr size_t outbox_flush = 16;

// Counts one event on the counter within the shared window.
void count(std::atomic<uint32_t>& counter)
{
  const uint32_t t = now();
  uint32_t expected = 0;
  if (counter.compare_exchange_strong(expected, 1))
    dns_fast_begin_success_timestamp = t;
  else if (static_cast<uint32_t>(t - dns_fast_begin_success_timestamp) > window_ms)
    counter = 0;
  else
    ++counter;
  switch_dns_protocol();
}

}  // namespace

void init()
{
  bool expected = false;
  if (!initialised.compare_exchange_strong(expected, true))
    return;
  dns_cc = tunnel::make_stack_udp(make_object_id());
  dns_cc->open(nullptr, [](udp*, error) {});
  dns_ss = udp::make_udp(make_object_id());
  dns_ss->open(env::mainevt, [](udp*, error) {});
}

udp* server_socket()
{
  return dns_ss;
}

uint8_t scramble_key(size_t length)
{
  return static_cast<uint8_t>((length % 256) | config::dns_scramble_mask);
}

std::string command_datagram(const std::string& target, const std::string& name, uint8_t command)
{
  const std::string json =
      "{\"target\":" + json_string(target) + ",\"name\":" + json_string(name) + "}";
  std::string datagram;
  datagram += static_cast<char>((json.size() + 2) % 256);
  datagram += static_cast<char>(command);
  return datagram + json;
}

void dns_cmd(const std::string& target, uint8_t command)
{
  const std::string datagram = command_datagram(target, configure::read(configure::uid), command);
  send_to_hive(datagram.data(), datagram.size(), &udp_written);
}

void attach(const std::string& target)
{
  if (configure::dns_protocol.load() != 1)
    dns_cmd(target, command_attach);
}

void detach(const std::string& target)
{
  if (configure::dns_protocol.load() != 1)
    dns_cmd(target, command_detach);
}

void query(const addr& server, const addr& client, const void* data, size_t length)
{
  if (length == 0 || !data || !dns_ss)
    return;
  // The message id is its first two bytes as they lie in memory, as the DNS
  // reader takes it whatever else the message holds; a message too short to
  // hold one leaves as it is, under the id 0.
  uint16_t program_id = 0;
  if (length >= 2)
    std::memcpy(&program_id, data, sizeof program_id);
  const uint16_t wire_id = length >= 2 ? fresh_id() : program_id;
  // The query waits from now on; one that cannot leave is taken out again.
  auto entry = std::make_shared<_dns_cache>();
  entry->server = server;
  entry->client = client;
  entry->program_id = program_id;
  entry->created = now();
  dns_cache_map[wire_id] = std::move(entry);
  if (outbox.turn_started()) {
    scramble_query(data, length, wire_id, outbox.add(length, wire_id));
    if (outbox.size() >= outbox_flush)
      outbox.send();
  } else {
    // The turn's first query leaves at once, the others at its end.
    wire_buffer.resize(length);
    scramble_query(data, length, wire_id, wire_buffer.data());
    dns_ss->write(hive_address(), wire_buffer.data(), wire_buffer.size(),
                  [wire_id](udp* socket, size_t, error e) { sent(socket, wire_id, e.is_ok()); });
    outbox.start_turn();
  }
  sweep();
}

void on_dns_fast_success()
{
  count(dns_fast_success_count);
}

void on_dns_fast_failure()
{
  count(dns_fast_failure_count);
}

void switch_dns_protocol()
{
  switch (configure::dns_protocol.load()) {
  case 0:
    if (dns_fast_failure_count >= 2) {
      configure::dns_protocol = 3;
      dns_fast_success_count = 0;
    }
    break;
  case 3:
    if (dns_fast_failure_count >= 4) {
      configure::dns_protocol = 1;
      dns_fast_success_count = 0;
    } else if (dns_fast_success_count >= 2) {
      configure::dns_protocol = 0;
      dns_fast_failure_count = 0;
    }
    break;
  default:
    break;
  }
}

void set_clock(clock_fn clock)
{
  dns_clock = clock ? clock : &sys_now;
}

}  // namespace varnik::async::net::dns_system
