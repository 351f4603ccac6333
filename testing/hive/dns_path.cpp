#include "dns_path.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <stdexcept>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hive/hive_config.h"

namespace hive {

namespace {

constexpr std::size_t dns_header_size = 12;
constexpr std::size_t max_datagram = 65536;
// Bounds the table of forwarded queries; an answer later than this is dropped.
constexpr std::size_t max_pending = 4096;
constexpr auto answer_limit = std::chrono::seconds(10);

std::uint16_t message_id(std::string_view message) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(message[0]) << 8 | static_cast<std::uint8_t>(message[1]));
}

// The fields every query and answer event starts with, built in place: the
// path logs each datagram, and json's initializer lists cost several times
// the forwarding itself.
json dns_event(const char* name, std::uint16_t id, std::size_t size) {
  json event(json::value_t::object);
  auto& fields = event.get_ref<json::object_t&>();
  fields.reserve(4);
  fields.emplace_back("event", name);
  fields.emplace_back("id", id);
  fields.emplace_back("size", size);
  return event;
}

}  // namespace

std::string scramble(std::string_view data) {
  auto key = static_cast<char>((data.size() % 256) | dns_scramble_mask);
  std::string out(data);
  for (char& c : out) c = static_cast<char>(c ^ key);
  return out;
}

namespace {

// Clients write the command's JSON by plain concatenation, without escaping,
// so a quote in a value breaks it as JSON; the fixed layout still tells the
// two values apart.
std::optional<std::pair<std::string, std::string>> split_command_text(std::string_view text) {
  constexpr std::string_view prefix = "{\"target\":\"";
  constexpr std::string_view separator = "\",\"name\":\"";
  constexpr std::string_view suffix = "\"}";
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return std::nullopt;
  text = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  auto at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + separator.size()))};
}

}  // namespace

std::optional<dns_command> parse_dns_command(std::string_view plain) {
  if (plain.size() < 3 || static_cast<std::uint8_t>(plain[0]) != plain.size() % 256 ||
      (plain[1] != 0 && plain[1] != 1) || plain[2] != '{') {
    return std::nullopt;
  }
  bool attach = plain[1] == 1;
  json body = json::parse(plain.substr(2), nullptr, false);
  if (body.is_object() && body.contains("target") && body["target"].is_string() && body.contains("name") &&
      body["name"].is_string()) {
    return dns_command{attach, body["target"].get<std::string>(), body["name"].get<std::string>()};
  }
  if (auto values = split_command_text(plain.substr(2))) return dns_command{attach, values->first, values->second};
  return std::nullopt;
}

dns_path::dns_path(int socket, std::optional<socket_address> resolver, event_log& log, const fault_switches& faults)
    : socket_(socket),
      log_(log),
      faults_(faults),
      slots_(new char[max_datagram * batch_size]),
      headers_(batch_size),
      vectors_(batch_size),
      senders_(batch_size) {
  for (int i = 0; i < batch_size; ++i) {
    vectors_[i] = {slots_.get() + max_datagram * static_cast<std::size_t>(i), max_datagram};
    headers_[i].msg_hdr.msg_iov = &vectors_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
  }
  outgoing_.reserve(batch_size);
  if (!resolver) return;
  upstream_ = ::socket(resolver->family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (upstream_ < 0 || ::connect(upstream_, resolver->get(), resolver->length) != 0) {
    std::string reason = std::strerror(errno);
    if (upstream_ >= 0) ::close(upstream_);
    throw std::runtime_error("hive dns resolver " + address_text(*resolver) + ": " + reason);
  }
}

dns_path::~dns_path() {
  if (upstream_ >= 0) ::close(upstream_);
}

int dns_path::receive(int fd) {
  for (int i = 0; i < batch_size; ++i) {
    senders_[i].length = sizeof senders_[i].storage;
    headers_[i].msg_hdr.msg_name = senders_[i].get();
    headers_[i].msg_hdr.msg_namelen = senders_[i].length;
    headers_[i].msg_hdr.msg_flags = 0;
  }
  int n = ::recvmmsg(fd, headers_.data(), batch_size, MSG_DONTWAIT, nullptr);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  for (int i = 0; i < n; ++i) senders_[i].length = headers_[i].msg_hdr.msg_namelen;
  return n;
}

std::span<char> dns_path::received(int i) { return {static_cast<char*>(vectors_[i].iov_base), headers_[i].msg_len}; }

char* dns_path::add_outgoing(std::size_t size, const socket_address* to, std::uint16_t id) {
  outgoing& next = outgoing_.emplace_back(outgoing{outgoing_bytes_.size(), size, {}, id, 0});
  if (to != nullptr) next.to = *to;
  outgoing_bytes_.resize(outgoing_bytes_.size() + size);
  return outgoing_bytes_.data() + next.offset;
}

void dns_path::send_outgoing(int fd) {
  std::size_t count = outgoing_.size();
  send_headers_.assign(count, mmsghdr{});
  send_vectors_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    outgoing& datagram = outgoing_[i];
    send_vectors_[i] = {outgoing_bytes_.data() + datagram.offset, datagram.size};
    msghdr& header = send_headers_[i].msg_hdr;
    header.msg_iov = &send_vectors_[i];
    header.msg_iovlen = 1;
    if (datagram.to.length != 0) {
      header.msg_name = datagram.to.get();
      header.msg_namelen = datagram.to.length;
    }
  }
  // The kernel stops at the first datagram it refuses: that one is noted and
  // the rest go in the next call.
  for (std::size_t sent = 0; sent < count;) {
    int n = ::sendmmsg(fd, send_headers_.data() + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      outgoing_[sent++].error = n < 0 ? errno : EIO;
    }
  }
}

bool dns_path::on_client_datagrams() {
  int n = receive(socket_);
  // Another error concerns one datagram, which is gone: the next are read.
  if (n < 0) return true;
  if (n == 0) return false;
  expire_pending();
  outgoing_bytes_.clear();
  outgoing_.clear();
  // Each query waits for its answer from the moment it is taken in; one that
  // cannot leave is taken out again below.
  for (int i = 0; i < n; ++i) {
    std::span<char> data = received(i);
    if (!data.empty()) handle_query(data, senders_[i]);
  }
  if (!outgoing_.empty()) send_outgoing(upstream_);
  // Logged once the queries are on their way, so that the log waits for nobody.
  for (const outgoing& query : outgoing_) {
    pending_query& waiting = pending_.at(query.id);
    log_query(waiting.client_id, query.size, waiting.sender);
    if (query.error != 0) {
      log_.write({{"event", "dns_error"},
                  {"id", waiting.client_id},
                  {"error", std::string("resolver send: ") + std::strerror(query.error)}});
      pending_.erase(query.id);
    }
  }
  return true;
}

void dns_path::handle_query(std::span<char> data, const socket_address& sender) {
  // The datagram is descrambled in place: its slot is not read again.
  auto key = static_cast<char>((data.size() % 256) | dns_scramble_mask);
  for (char& c : data) c = static_cast<char>(c ^ key);
  std::string_view message(data.data(), data.size());
  if (auto command = parse_dns_command(message)) {
    log_.write({{"event", command->attach ? "dns_attach" : "dns_detach"},
                {"target", command->target},
                {"name", command->name},
                {"peer", address_text(sender)}});
    return;
  }
  if (message.size() < dns_header_size) {
    log_.write(
        {{"event", "dns_error"}, {"error", "datagram too short for a dns message"}, {"peer", address_text(sender)}});
    return;
  }
  std::uint16_t client_id = message_id(message);
  if (upstream_ < 0 || pending_.size() >= max_pending) {
    log_query(client_id, message.size(), sender);
    log_.write({{"event", "dns_error"},
                {"id", client_id},
                {"error", upstream_ < 0 ? "no resolver configured" : "too many queries waiting"}});
    return;
  }
  while (pending_.contains(next_id_)) ++next_id_;
  std::uint16_t upstream_id = next_id_++;
  char* query = add_outgoing(message.size(), nullptr, upstream_id);
  std::memcpy(query, message.data(), message.size());
  query[0] = static_cast<char>(upstream_id >> 8);
  query[1] = static_cast<char>(upstream_id & 0xff);
  pending_[upstream_id] = pending_query{sender, client_id, std::chrono::steady_clock::now()};
}

void dns_path::log_query(std::uint16_t id, std::size_t size, const socket_address& sender) {
  if (!log_.wanted()) return;
  json event = dns_event("dns_query", id, size);
  event.get_ref<json::object_t&>().emplace_back("peer", peer_text(sender));
  log_.write(std::move(event));
}

const std::string& dns_path::peer_text(const socket_address& sender) {
  if (sender.length != last_peer_.length || std::memcmp(&sender.storage, &last_peer_.storage, sender.length) != 0) {
    last_peer_ = sender;
    last_peer_text_ = address_text(sender);
  }
  return last_peer_text_;
}

bool dns_path::on_upstream_datagrams() {
  int n = receive(upstream_);
  // A refused datagram (the resolver's port closed) shows up here as an error.
  if (n < 0) return true;
  if (n == 0) return false;
  outgoing_bytes_.clear();
  outgoing_.clear();
  bool drop = faults_.drop_dns.load();
  for (int i = 0; i < n; ++i) {
    std::span<char> answer = received(i);
    handle_answer({answer.data(), answer.size()});
  }
  if (!drop && !outgoing_.empty()) send_outgoing(socket_);
  for (const outgoing& answer : outgoing_) {
    if (!log_.wanted()) break;
    json event = dns_event("dns_answer", answer.id, answer.size);
    event.get_ref<json::object_t&>().emplace_back("dropped", drop);
    log_.write(std::move(event));
  }
  return true;
}

void dns_path::handle_answer(std::string_view answer) {
  if (answer.size() < dns_header_size) return;
  auto found = pending_.find(message_id(answer));
  if (found == pending_.end()) return;
  pending_query query = found->second;
  pending_.erase(found);
  // Scrambled straight into the batch, under the client's own id.
  char* out = add_outgoing(answer.size(), &query.sender, query.client_id);
  auto key = static_cast<char>((answer.size() % 256) | dns_scramble_mask);
  out[0] = static_cast<char>(static_cast<char>(query.client_id >> 8) ^ key);
  out[1] = static_cast<char>(static_cast<char>(query.client_id & 0xff) ^ key);
  for (std::size_t i = 2; i < answer.size(); ++i) out[i] = static_cast<char>(answer[i] ^ key);
}

void dns_path::expire_pending() {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.sent > answer_limit; });
}

}  // namespace hive
