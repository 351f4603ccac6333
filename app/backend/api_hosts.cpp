/*
 * Chooses a host's API mode by a case-sensitive prefix, which "https" also matches.
 */
#include "backend/api_hosts.h"

namespace app {

QString StaticApiHosts::transportFor(const QString& host) const
{
    if (host.isEmpty() || host.startsWith(QLatin1String("http")))
        return apiVersion_;
    return QStringLiteral("kiv");
}

}  // namespace app
