/*
 * Runs one real HTTPS backend for a whole test program and gives the tests their view of it. The
 * first call of sharedBackend() makes the certificates, fills the options from them and starts the
 * server; later calls return the same object. Its log and overrides are thus shared state, which
 * reset() clears between cases. arrangeHealthyBackend points a client's hosts at this server.
 */
#include "shared_backend.h"

#include "foundation/app_context.h"

#include <cstdlib>
#include <stdexcept>

namespace app::testing {

SharedBackend::SharedBackend()
{
    // The certificate is made for the loopback address and localhost, the names a client may
    // connect to.
    const std::string command = "MAKE_CERTS_KEY=ec " + std::string(BACKEND_MAKE_CERTS) + " "
        + certs.path().toStdString() + " 127.0.0.1 localhost";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("make-certs failed");
    backend::Options options;
    options.dataDir = BACKEND_DATA_DIR;
    options.configFile = BACKEND_CONFIG_FILE;
    options.certFile = certs.filePath(QStringLiteral("server.crt")).toStdString();
    options.keyFile = certs.filePath(QStringLiteral("server.key")).toStdString();
    options.downloadsDir = downloads.path().toStdString();
    server = std::make_unique<backend::Server>(options);
    server->start();
}

QList<QSslCertificate> SharedBackend::ca() const
{
    return QSslCertificate::fromPath(certs.filePath(QStringLiteral("ca.crt")));
}

std::vector<Json> SharedBackend::log() const
{
    std::vector<Json> lines;
    for (const auto& line : server->requestLog())
        lines.push_back(Json::parse(line));
    return lines;
}

std::vector<Json> SharedBackend::logOf(const std::string& path) const
{
    std::vector<Json> lines;
    // log() returns a fresh vector that lives as long as this loop, so its lines can be moved out
    // without touching the server's log.
    for (Json& line : log())
        if (line.value("path", std::string()) == path)
            lines.push_back(std::move(line));
    return lines;
}

void SharedBackend::reset()
{
    server->clearOverrides();
    server->clearRequestLog();
    server->resetLedger();
}

SharedBackend& sharedBackend()
{
    // Built on the first call; if the constructor throws, the next call tries again.
    static SharedBackend backend;
    return backend;
}

void arrangeHealthyBackend(StaticApiHosts& hosts, const DeviceInfo& device, const SecureSettings& secure)
{
    AppContext::instance().setPackageInfo(
        {QStringLiteral("1.4.2"), QStringLiteral("57"), QStringLiteral("com.tamblor.app")});
    setUpAppContext(secure, device);
    hosts.setCurrentHost(sharedBackend().base());
    hosts.setHubHosts({sharedBackend().base()});
    hosts.setHostHealthy(true);
}

backend::Override overrideWith(int status, std::optional<std::string> body, int delayMs)
{
    backend::Override override;
    override.status = status;
    override.rawBody = std::move(body);
    override.delayMs = delayMs;
    return override;
}

}  // namespace app::testing
