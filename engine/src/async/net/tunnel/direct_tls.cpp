#include "async/net/tunnel/direct_tls.h"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "async/net/configure.h"
#include "async/net/heads.h"
#include "async/net/socket.h"
#include "async/packet_sink.h"
#include "async/timer.h"
#include "capi/run_modes.h"
#include "env/env.h"

namespace varnik::async::net::tunnel {

namespace {

// Never destroyed: the engine loop thread, which the run modes detach, may
// still use it while the host process exits and destroys its static objects.
std::vector<std::shared_ptr<v1>>& sessions = *new std::vector<std::shared_ptr<v1>>;
// The started mark: 1 once direct_tls_start has run; it stays 1 after a stop.
std::atomic<uint8_t> tunnel_system_init{0};

v1* find_session(const object* socket_or_timer)
{
  return dynamic_cast<v1*>(object_mgr::unique().query(socket_or_timer));
}

void _opened(tcp*, error) {}
void _written(tcp*, size_t, error) {}
// Sockets the session has let go of close without telling it.
void _released(tcp*) {}

void _connected(tcp* socket, error e)
{
  if (v1* session = find_session(socket))
    session->on_connect(socket, e.is_ok());
}

void _packet(tcp* socket, const void* data, size_t length, error e)
{
  if (v1* session = find_session(socket))
    session->on_packet(socket, data, length, e.is_ok());
}

void _failure_closed(tcp* socket)
{
  if (v1* session = find_session(socket))
    session->on_failure_closed();
}

void _recovery_due(timer* t)
{
  if (v1* session = find_session(t))
    session->on_recovery_due();
}

// The tunnel server's address and name, read in one go under the shared side
// of the options' lock.
struct hive_target {
  std::string name;
  addr address;
};

hive_target read_hive()
{
  std::shared_lock lock(configure::_mutex);
  return {configure::hive, addr(configure::hiveip, configure::hiveport)};
}

}  // namespace

v1::v1(uint64_t id) : object(id, false) {}

void v1::start()
{
  running_ = true;
  // A start cancels a waiting recovery: that recovery would only replace
  // the connection made here.
  recovery_waiting_ = false;
  drop_connection();
  connection_ = tcp::make_tcp(id(), true, false);
  connection_->open(env::mainevt, &_opened);
  const hive_target hive = read_hive();
  connection_->connect_tls(hive.address, hive.name, &_connected);
}

void v1::stop()
{
  running_ = false;
  recovery_waiting_ = false;
  drop_connection();
}

void v1::input(const uint8_t* packet, int length)
{
  if (connected_.load() != 1 || !connection_ || length <= 0)
    return;
  connection_->write(packet, static_cast<size_t>(length), &_written);
}

void v1::on_connect(tcp* socket, bool ok)
{
  // A socket the session has let go of (a stop or a newer start closed it)
  // may still report its connect, as cancelled; it no longer matters.
  if (socket != connection_)
    return;
  std::string head;
  if (!ok || configure::build_direct_key(head).is_fail()) {
    connected_.store(0);
    connection_ = nullptr;
    socket->close(&_failure_closed);
    return;
  }
  // No reply head comes: packets may follow the head at once.
  socket->write(head.data(), head.size(), &_written);
  connected_.store(1);
  socket->read(&_packet);
}

void v1::on_packet(tcp* socket, const void* data, size_t length, bool ok)
{
  if (socket != connection_)
    return;
  if (!ok) {
    connected_.store(0);
    connection_ = nullptr;
    socket->close(&_failure_closed);
    return;
  }
  // Each callback holds exactly one record, and each record is one packet.
  TunnelOutput(data, static_cast<int>(length));
}

void v1::on_failure_closed()
{
  recover();
}

void v1::recover()
{
  // Nothing comes back after a stop, and a newer start already has its own
  // connection.
  if (!running_ || connection_)
    return;
  recovery_waiting_ = true;
  if (!recovery_) {
    recovery_ = timer::make_timer(id());
    recovery_->open(env::mainevt, recovery_delay_ms, 0, &_recovery_due);
    return;
  }
  recovery_->repeat(recovery_delay_ms, 0, &_recovery_due);
}

void v1::on_recovery_due()
{
  // A stop or a start since the failure has cancelled this recovery; the
  // timer itself stays for the next one.
  if (!recovery_waiting_)
    return;
  start();
}

void v1::drop_connection()
{
  connected_.store(0);
  if (tcp* socket = connection_) {
    connection_ = nullptr;
    socket->close(&_released);
  }
}

const std::vector<std::shared_ptr<v1>>& tunnel_system()
{
  return sessions;
}

int direct_tls_start()
{
  const uint8_t previous = tunnel_system_init.exchange(0);
  if (sessions.empty()) {
    auto session = std::make_shared<v1>(make_object_id());
    object_mgr::unique().push(std::static_pointer_cast<object>(session));
    sessions.push_back(std::move(session));
    // From now on the loop's input batches in direct mode come here.
    packet::set_direct_input(&direct_tls_input);
  }
  for (const std::shared_ptr<v1>& session : sessions)
    session->start();
  tunnel_system_init.store(1);
  return previous;
}

void direct_tls_stop()
{
  if (tunnel_system_init.load() != 1)
    return;
  for (const std::shared_ptr<v1>& session : sessions)
    session->stop();
}

void direct_tls_input(const uint8_t* packet, int length)
{
  if (tunnel_system_init.load() == 0 || sessions.empty())
    return;
  sessions.front()->input(packet, length);
}

}  // namespace varnik::async::net::tunnel
