/*
 * Tests local TCP ports by connecting to them and puts the outcomes into a text report.
 */
#include "connection/port_check.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <qcoro/qcoroabstractsocket.h>

#include <vector>

namespace app {

QCoro::Task<bool> checkLocalPort(quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = co_await qCoro(socket).waitForConnected(limit);
    // Drops the connection at once, or an attempt still pending when the limit ran out.
    socket.abort();
    co_return connected;
}

QString formatPortLine(bool open, quint16 port)
{
    return QString::number(port) + QStringLiteral(": ") + (open ? QStringLiteral("OPEN") : QStringLiteral("closed"));
}

QCoro::Task<QString> localPortReport(QList<quint16> ports)
{
    // QCoro tasks start when created, so the checks overlap: two silent ports take about 300 ms,
    // not 600.
    std::vector<QCoro::Task<bool>> checks;
    for (const quint16 port : ports)
        checks.push_back(checkLocalPort(port));
    QStringList lines;
    for (qsizetype i = 0; i < ports.size(); ++i)
        lines.append(formatPortLine(co_await std::move(checks[static_cast<std::size_t>(i)]), ports[i]));
    co_return lines.join(QLatin1Char('\n'));
}

}  // namespace app
