#pragma once

#include <QByteArray>

namespace app {

// The public root certificate ISRG Root X2 as PEM text, for systems whose own
// trust store predates it.
const QByteArray& legacyRootCertificatePem();

// Adds it to the process-wide default TLS configuration that every HTTPS
// request of the API client starts from. A second call finds it trusted
// already and changes nothing; a certificate that does not load raises
// std::runtime_error.
void trustLegacyRootCertificate();

}  // namespace app
