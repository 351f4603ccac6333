#pragma once

// The check of the engine's two local proxy ports (SOCKS5 1234, HTTP 9876)
// on 127.0.0.1: a TCP connection to each at once, closed unused as soon as
// it stands. UI thread only; no widget in here.

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace app {

inline const QList<quint16> localProxyPorts = {1234, 9876};
inline constexpr std::chrono::milliseconds portConnectLimit{300};

// True when a TCP connection to 127.0.0.1 on `port` stands within `limit`.
QCoro::Task<bool> checkLocalPort(quint16 port, std::chrono::milliseconds limit = portConnectLimit);

// "9876: OPEN" or "1234: closed".
QString formatPortLine(bool open, quint16 port);

// Checks every port at once; the report has one line per port, in list order.
QCoro::Task<QString> localPortReport(QList<quint16> ports = localProxyPorts);

}  // namespace app
