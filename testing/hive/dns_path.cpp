#include "dns_path.h"

#include <cerrno>
#include <cstring>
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

void set_message_id(std::string& message, std::uint16_t id) {
  message[0] = static_cast<char>(id >> 8);
  message[1] = static_cast<char>(id & 0xff);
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
    : socket_(socket), log_(log), faults_(faults), buffer_(max_datagram) {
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

bool dns_path::receive(int fd, std::string& data, socket_address& from) {
  from.length = sizeof from.storage;
  ssize_t n = ::recvfrom(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT, from.get(), &from.length);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  data.assign(buffer_.data(), static_cast<std::size_t>(n));
  return true;
}

bool dns_path::on_client_datagram() {
  std::string data;
  socket_address sender;
  if (!receive(socket_, data, sender)) return false;
  if (data.empty()) return true;
  std::string plain = scramble(data);
  if (auto command = parse_dns_command(plain)) {
    log_.write({{"event", command->attach ? "dns_attach" : "dns_detach"},
                {"target", command->target},
                {"name", command->name},
                {"peer", address_text(sender)}});
    return true;
  }
  handle_query(plain, sender);
  return true;
}

void dns_path::handle_query(const std::string& plain, const socket_address& sender) {
  if (plain.size() < dns_header_size) {
    log_.write(
        {{"event", "dns_error"}, {"error", "datagram too short for a dns message"}, {"peer", address_text(sender)}});
    return;
  }
  std::uint16_t client_id = message_id(plain);
  expire_pending();
  if (upstream_ < 0 || pending_.size() >= max_pending) {
    log_query(client_id, plain.size(), sender);
    log_.write({{"event", "dns_error"},
                {"id", client_id},
                {"error", upstream_ < 0 ? "no resolver configured" : "too many queries waiting"}});
    return;
  }
  while (pending_.contains(next_id_)) ++next_id_;
  std::uint16_t upstream_id = next_id_++;
  std::string query = plain;
  set_message_id(query, upstream_id);
  if (::send(upstream_, query.data(), query.size(), MSG_DONTWAIT) < 0) {
    std::string reason = std::strerror(errno);
    log_query(client_id, plain.size(), sender);
    log_.write({{"event", "dns_error"}, {"id", client_id}, {"error", "resolver send: " + reason}});
    return;
  }
  pending_[upstream_id] = pending_query{sender, client_id, std::chrono::steady_clock::now()};
  // Logged once the query is on its way, so that the log waits for nobody.
  log_query(client_id, plain.size(), sender);
}

void dns_path::log_query(std::uint16_t id, std::size_t size, const socket_address& sender) {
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

bool dns_path::on_upstream_datagram() {
  std::string answer;
  socket_address from;
  // A refused datagram (the resolver's port closed) shows up here as an error.
  if (!receive(upstream_, answer, from)) return false;
  if (answer.size() < dns_header_size) return true;
  auto found = pending_.find(message_id(answer));
  if (found == pending_.end()) return true;
  pending_query query = found->second;
  pending_.erase(found);
  set_message_id(answer, query.client_id);
  bool drop = faults_.drop_dns.load();
  if (!drop) {
    std::string scrambled = scramble(answer);
    ::sendto(socket_, scrambled.data(), scrambled.size(), MSG_DONTWAIT, query.sender.get(), query.sender.length);
  }
  json event = dns_event("dns_answer", query.client_id, answer.size());
  event.get_ref<json::object_t&>().emplace_back("dropped", drop);
  log_.write(std::move(event));
  return true;
}

void dns_path::expire_pending() {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.sent > answer_limit; });
}

}  // namespace hive
