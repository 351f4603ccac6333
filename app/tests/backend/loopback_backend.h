#pragma once

// testing/backend started in-process on loopback for the discovery and
// transport tests: a throw-away CA per certificate folder, several HTTPS
// listeners and the message transport on one server, and the request log
// as JSON maps.

#include "foundation/json.h"
#include "harness/recording_analytics.h"

#include "backend/server.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace app::testing {

// A CA and a server certificate for 127.0.0.1 and localhost, made by
// testing/pki/make-certs into a folder of its own.
class TestCertificates {
public:
    TestCertificates();
    QString file(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QList<QSslCertificate> ca() const { return QSslCertificate::fromPath(file("ca.crt")); }

private:
    QTemporaryDir dir_;
};

class LoopbackBackend {
public:
    // `httpsListeners` HTTPS listeners and the message transport, each on a free port.
    LoopbackBackend(const TestCertificates& certificates, int httpsListeners);
    // The HTTPS listeners and the message transport on the given ports (0 picks a free one).
    LoopbackBackend(const TestCertificates& certificates, std::vector<uint16_t> httpsPorts, uint16_t messagePort);

    backend::Server& server() { return *server_; }
    QString https(size_t index = 0) const { return QString::fromStdString(server_->httpsBase(index)); }
    quint16 httpsPort(size_t index = 0) const { return server_->httpsPorts().at(index); }
    QString tcp() const { return QString::fromStdString(server_->messageBase()); }
    QString needle(const char* name) const { return https() + QStringLiteral("/needle/") + QLatin1String(name); }

    // The logged requests of `path` (every request when empty), oldest first.
    std::vector<Json> log(const std::string& path = {}) const;
    void reset();

private:
    std::unique_ptr<backend::Server> server_;
};

// "https://127.0.0.1:P" (or another scheme's) for a port on which nothing listens.
QString refusingHost(const QString& scheme = QStringLiteral("https"));

}  // namespace app::testing
