#pragma once

#include "backend/api_hosts.h"
#include "backend/server.h"
#include "foundation/device_info.h"
#include "foundation/json.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {
class SecureSettings;
}

namespace app::testing {

// The backend of a test program: started on first use with a throw-away CA
// (trusted by the clients as an added root), shared by every case (each case
// clears its overrides and log), stopped at exit.
struct SharedBackend {
    QTemporaryDir certs;
    // The files the backend serves under "/downloads/"; tests make theirs here.
    QTemporaryDir downloads;
    std::unique_ptr<backend::Server> server;

    SharedBackend();
    QList<QSslCertificate> ca() const;
    QString base() const { return QString::fromStdString(server->httpsBase()); }
    std::vector<Json> log() const;
    // The logged requests of one path.
    std::vector<Json> logOf(const std::string& path) const;
    // Clears the overrides and the log; the ledger back to its seed.
    void reset();
};

SharedBackend& sharedBackend();

// The build every backend test runs as (its app context, on `device`), with
// the shared backend as the one healthy hub host; the stored device id is
// read from `secure`.
void arrangeHealthyBackend(StaticApiHosts& hosts, const DeviceInfo& device, const SecureSettings& secure);

backend::Override overrideWith(int status, std::optional<std::string> body = std::nullopt, int delayMs = 0);

}  // namespace app::testing
