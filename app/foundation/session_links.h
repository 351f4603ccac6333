#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace app {

// Which links may carry the session's secrets. A link of the app's own may
// name "{{token}}" and "{{uid}}", but only a host of the provider's gets
// them filled in: one of the API hosts in use, or the official web domain of
// the configuration, over HTTPS. Content, advertisement, top-site and payment
// links name other hosts; they get the two placeholders as written, while
// every other placeholder is filled as usual.

// The provider's hosts as their owners know them: the API hosts (base URLs
// such as "https://127.0.0.1:8443" or "tcp://h:8637") and the official web
// domain ("https://www.example.org/", or a bare host name).
struct SessionLinkHosts {
    QStringList apiHosts;
    QString officialWeb;
};

// Whether `url` goes over HTTPS to one of `hosts` (the host compared exactly,
// without case; any port). With no hosts no link may carry the secrets.
bool mayCarrySessionSecrets(const QUrl& url, const SessionLinkHosts& hosts);

// The link with its placeholders filled; "{{token}}" and "{{uid}}" only when
// the link, so filled, still goes to one of `hosts`.
QString expandAppLinkPlaceholders(const QString& link, const SessionLinkHosts& hosts);

}  // namespace app
