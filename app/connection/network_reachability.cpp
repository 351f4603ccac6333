/*
 * Tells whether the machine has a network, preferring Qt's reachability backend over a look at the
 * interfaces. The function built by networkAvailableFrom() asks its source anew on every call and
 * turns to the fallback only when the source answers Unknown. The Qt source gives that answer also
 * when no backend could be loaded.
 */
#include "connection/network_reachability.h"

#include "foundation/logging.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

namespace app {

namespace {

QNetworkInformation* loadedInformation()
{
    // The static initializer runs once, so a failed load is logged once and the null result is
    // kept for the rest of the process. Qt owns the instance.
    static QNetworkInformation* const information = [] {
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            appLog(QStringLiteral("network: no reachability backend; the interfaces tell"));
            return static_cast<QNetworkInformation*>(nullptr);
        }
        return QNetworkInformation::instance();
    }();
    return information;
}

}  // namespace

Reachability QtNetworkReachability::reachability() const
{
    const QNetworkInformation* information = loadedInformation();
    if (!information)
        return Reachability::Unknown;
    switch (information->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return Reachability::Disconnected;
    case QNetworkInformation::Reachability::Local:
        return Reachability::Local;
    case QNetworkInformation::Reachability::Site:
        return Reachability::Site;
    case QNetworkInformation::Reachability::Online:
        return Reachability::Online;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return Reachability::Unknown;
}

bool anyInterfaceUp()
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // Up alone is not enough: an enabled adapter with no cable can be up without running, and
        // one without an address cannot carry traffic.
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
            && !flags.testFlag(QNetworkInterface::IsLoopBack) && !interface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

std::function<bool()> networkAvailableFrom(std::shared_ptr<NetworkReachability> reachability,
                                           std::function<bool()> fallback)
{
    // The closure owns both sources, so it may outlive the caller that built it.
    return [reachability = std::move(reachability), fallback = std::move(fallback)] {
        switch (reachability->reachability()) {
        case Reachability::Online:
        case Reachability::Site:
            return true;
        case Reachability::Disconnected:
        case Reachability::Local:
            return false;
        case Reachability::Unknown:
            break;
        }
        // An empty fallback counts as no network.
        return fallback && fallback();
    };
}

}  // namespace app
