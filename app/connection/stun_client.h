#pragma once

// The app's own STUN client (RFC 5389): one Binding Request over UDP to a
// STUN server, and the public address read from the XOR-MAPPED-ADDRESS of
// its Binding Success Response. The servers (the configuration's
// "stun_servers", else five built-in ones) are asked one after the other
// until one answers. Everything runs on the UI thread; every wait (resolve
// limit, attempt time-out, retry pause) is on the given `DelayTimer`, so
// tests run it on the fake clock. The VPN channel's "get_stun_ip" is not
// used.

#include "foundation/json.h"
#include "foundation/launch_params.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

inline constexpr quint16 defaultStunPort = 3478;

// One entry of the server list.
struct StunServer {
    QString host;
    quint16 port = defaultStunPort;
    bool operator==(const StunServer&) const = default;
};

// What a query learnt: the mapped address and port.
struct StunResult {
    QHostAddress address;
    quint16 port = 0;
};

// A failed query: the resolve failed or took too long, a socket call
// failed, or both attempts timed out ("Timeout").
class StunError : public std::runtime_error {
public:
    explicit StunError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A random number below `bound`; the system's cryptographic generator unless
// a test fixes it.
using StunRandom = std::function<quint32(quint32 bound)>;
StunRandom systemStunRandom();

// An entry of "stun_servers" (any value, taken as text): split at its last
// ":" into host and port (3478 when the port does not read as a port), the
// whole text as host without a ":"; one leading "[" and one trailing "]"
// come off the host.
StunServer parseStunServer(const Json& entry);

// The configuration's "stun_servers" (a JSON list, or a text holding one)
// when it yields an entry; otherwise the five built-in servers.
QList<StunServer> stunServers(const std::optional<Json>& configured);

// The 20-byte Binding Request of a 12-byte transaction id.
QByteArray buildBindingRequest(const QByteArray& transactionId);

// The address of the first readable XOR-MAPPED-ADDRESS (IPv4 or IPv6) of a
// Binding Success Response to `transactionId`; nothing for anything else.
std::optional<StunResult> parseBindingResponse(const QByteArray& datagram, const QByteArray& transactionId);

// min(2^n x 700, 5000) ms plus a random 0 to 149 ms.
std::chrono::milliseconds stunAttemptTimeout(int attempt, const StunRandom& random);
// 2^n x 200 ms plus a random 0 to 199 ms.
std::chrono::milliseconds stunRetryDelay(int attempt, const StunRandom& random);

// What a query needs of its surroundings.
struct StunEnvironment {
    std::shared_ptr<DelayTimer> timer;
    // The addresses of a host name, as texts; empty when the look-up fails.
    std::function<QCoro::Task<QStringList>(QString host)> lookUpHost;
    StunRandom random = systemStunRandom();
};

// The client of one server, for one query: one socket per attempt, closed
// when the attempt ends; nothing is cached.
class StunClient {
public:
    static constexpr int attempts = 2;
    static constexpr std::chrono::milliseconds resolveLimit{5000};

    StunClient(StunServer server, StunEnvironment environment);

    // Resolves the host (first IPv4 address, else the first one) and runs the
    // attempts; raises `StunError` when none gives an address.
    QCoro::Task<StunResult> query();
    // Attempt `n` (from 0) against `address`; after a failed first attempt
    // and a pause, the second one.
    QCoro::Task<StunResult> attempt(QHostAddress address, int n);

private:
    QCoro::Task<QHostAddress> resolve();
    QByteArray transactionId() const;

    StunServer server_;
    StunEnvironment environment_;
};

// The mapped address of one server as text; empty text on any failure.
QCoro::Task<QString> stunQuery(StunServer server, StunEnvironment environment);
// The first address any of `servers` gives, asked in order; empty text when
// none does.
QCoro::Task<QString> stunPublicIp(QList<StunServer> servers, StunEnvironment environment);

}  // namespace app
