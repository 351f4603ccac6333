/*
 * Makes a throw-away certificate folder with a shell script, starts a backend server on it inside
 * the test process, and hands its request log back as JSON. A TestCertificates object has to exist
 * first, since the server takes the paths of server.crt and server.key from it. The server is
 * already started when a LoopbackBackend constructor returns.
 */
#include "loopback_backend.h"

#include <QTcpServer>

#include <cstdlib>
#include <stdexcept>

namespace app::testing {

TestCertificates::TestCertificates()
{
    // The image server in the remote image tests loads server.key as QSsl::Ec, so the key type
    // asked for here must stay an elliptic-curve one.
    const std::string command = "MAKE_CERTS_KEY=ec " + std::string(BACKEND_MAKE_CERTS) + " " + dir_.path().toStdString()
        + " 127.0.0.1 localhost >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("make-certs failed");
}

LoopbackBackend::LoopbackBackend(const TestCertificates& certificates, int httpsListeners)
    : LoopbackBackend(certificates, std::vector<uint16_t>(size_t(httpsListeners), 0), 0)
{}

LoopbackBackend::LoopbackBackend(const TestCertificates& certificates, std::vector<uint16_t> httpsPorts,
                                 uint16_t messagePort)
{
    backend::Options options;
    options.dataDir = BACKEND_DATA_DIR;
    options.configFile = BACKEND_CONFIG_FILE;
    options.certFile = certificates.file("server.crt").toStdString();
    options.keyFile = certificates.file("server.key").toStdString();
    options.httpsPorts = std::move(httpsPorts);
    options.messagePort = messagePort;
    server_ = std::make_unique<backend::Server>(options);
    server_->start();
}

std::vector<Json> LoopbackBackend::log(const std::string& path) const
{
    std::vector<Json> lines;
    for (const auto& line : server_->requestLog()) {
        Json entry = Json::parse(line);
        if (path.empty() || entry["path"] == path)
            lines.push_back(std::move(entry));
    }
    return lines;
}

void LoopbackBackend::reset()
{
    server_->clearOverrides();
    server_->clearRequestLog();
}

QString refusingHost(const QString& scheme)
{
    // The port was free a moment ago and nothing listens on it now.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which serverPort() returns 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return scheme + QStringLiteral("://127.0.0.1:") + QString::number(port);
}

}  // namespace app::testing
