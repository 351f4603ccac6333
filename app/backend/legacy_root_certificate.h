#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace app {

// The public root certificate ISRG Root X2 as PEM text, for systems whose own
// trust store predates it.
const QByteArray& legacyRootCertificatePem();

// Adds it to the process-wide default TLS configuration that every HTTPS
// request of the API client starts from. A second call finds it trusted
// already and changes nothing; a certificate that does not load raises
// std::runtime_error.
void trustLegacyRootCertificate();

// Adds `roots` to what `tls` trusts. Qt stops loading the system's roots on
// demand as soon as a configuration names any root of its own, so a
// configuration that names none yet first takes the system's roots in
// explicitly: the added roots are trusted besides them, never instead.
// Adding no root leaves `tls` as it was.
void addTrustedRoots(QSslConfiguration& tls, const QList<QSslCertificate>& roots);

}  // namespace app
