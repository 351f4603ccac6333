#include "foundation/session_links.h"

#include "foundation/locale_model.h"

namespace app {

namespace {

// The host of a base URL or of a bare host name ("www.example.org/").
QString hostOf(const QString& address)
{
    const QUrl url(address);
    if (!url.host().isEmpty())
        return url.host().toLower();
    return QUrl(QStringLiteral("https://") + address).host().toLower();
}

QStringList trustedHosts(const SessionLinkHosts& hosts)
{
    QStringList names;
    for (const QString& address : hosts.apiHosts + QStringList{hosts.officialWeb})
        if (const QString host = hostOf(address); !host.isEmpty())
            names.append(host);
    return names;
}

}  // namespace

bool mayCarrySessionSecrets(const QUrl& url, const SessionLinkHosts& hosts)
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || url.host().isEmpty())
        return false;
    return trustedHosts(hosts).contains(url.host().toLower());
}

QString expandAppLinkPlaceholders(const QString& link, const SessionLinkHosts& hosts)
{
    const QString withoutSecrets = expandPlaceholders(link).value_or(QString());
    if (!mayCarrySessionSecrets(QUrl(withoutSecrets), hosts))
        return withoutSecrets;
    // Both forms are filled from the link as written, so a filled value is
    // never expanded again; a secret that would change where the link goes
    // keeps the link without the secrets.
    const QString withSecrets = expandPlaceholders(link, Json::object(), SessionSecrets::Expand).value_or(QString());
    const QUrl filled(withSecrets);
    if (!mayCarrySessionSecrets(filled, hosts) || filled.host() != QUrl(withoutSecrets).host())
        return withoutSecrets;
    return withSecrets;
}

}  // namespace app
