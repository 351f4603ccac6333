#pragma once

// testing/backend started in-process on loopback for the discovery and
// transport tests: a throw-away CA per certificate folder, several HTTPS
// listeners and the message transport on one server, and the request log
// as JSON maps.

#include "foundation/analytics_client.h"
#include "foundation/json.h"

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
    LoopbackBackend(const TestCertificates& certificates, int httpsListeners);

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

// An analytics client that keeps the events it is given.
class RecordingAnalytics final : public AnalyticsClient {
public:
    void logEvent(const QString& name, const Json& parameters) override { events.push_back({name, parameters}); }
    void setDefaultEventParameters(const Json&) override {}
    void setUserProperty(const QString&, const std::optional<QString>&) override {}
    void setUserId(const QString&) override {}

    std::vector<Json> named(const QString& name) const
    {
        std::vector<Json> found;
        for (const auto& [event, parameters] : events)
            if (event == name)
                found.push_back(parameters);
        return found;
    }

    std::vector<std::pair<QString, Json>> events;
};

// "https://127.0.0.1:P" for a port on which nothing listens.
QString refusingHost();

}  // namespace app::testing
