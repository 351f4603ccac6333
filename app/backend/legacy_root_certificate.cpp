/*
 * Extends the process-wide default TLS configuration by one embedded root certificate while
 * keeping the roots of the system. The PEM text is parsed, merged into a copy of the default
 * configuration, and the copy is then installed as the new default. The merge itself works on
 * whichever configuration it is handed and shares a de-duplicated list of system roots that is
 * built on first use. Configurations copied from the default earlier keep their old roots, so the
 * installation has to come before the requests that need it.
 */
#include "backend/legacy_root_certificate.h"

#include <QSet>

#include <stdexcept>

namespace app {

namespace {

// The system's roots, read once per process: reading the folder takes long
// enough to matter when every request of a client adds its roots. The folder
// holds each root under its name and under its hash link, so its list
// repeats them; each is kept once.
const QList<QSslCertificate>& systemRoots()
{
    // The set answers whether a root was seen, while the list keeps the order of the system's own
    // list.
    static const QList<QSslCertificate> roots = [] {
        QList<QSslCertificate> unique;
        QSet<QSslCertificate> seen;
        for (const QSslCertificate& root : QSslConfiguration::systemCaCertificates())
            if (!seen.contains(root)) {
                seen.insert(root);
                unique.append(root);
            }
        return unique;
    }();
    return roots;
}

}  // namespace

const QByteArray& legacyRootCertificatePem()
{
    static const QByteArray pem = QByteArrayLiteral("-----BEGIN CERTIFICATE-----\n"
                                                    "MIICGzCCAaGgAwIBAgIQQdKd0XLq7qeAwSxs6S+HUjAKBggqhkjOPQQDAzBPMQsw\n"
                                                    "CQYDVQQGEwJVUzEpMCcGA1UEChMgSW50ZXJuZXQgU2VjdXJpdHkgUmVzZWFyY2gg\n"
                                                    "R3JvdXAxFTATBgNVBAMTDElTUkcgUm9vdCBYMjAeFw0yMDA5MDQwMDAwMDBaFw00\n"
                                                    "MDA5MTcxNjAwMDBaME8xCzAJBgNVBAYTAlVTMSkwJwYDVQQKEyBJbnRlcm5ldCBT\n"
                                                    "ZWN1cml0eSBSZXNlYXJjaCBHcm91cDEVMBMGA1UEAxMMSVNSRyBSb290IFgyMHYw\n"
                                                    "EAYHKoZIzj0CAQYFK4EEACIDYgAEzZvVn4CDCuwJSvMWSj5cz3es3mcFDR0HttwW\n"
                                                    "+1qLFNvicWDEukWVEYmO6gbf9yoWHKS5xcUy4APgHoIYOIvXRdgKam7mAHf7AlF9\n"
                                                    "ItgKbppbd9/w+kHsOdx1ymgHDB/qo0IwQDAOBgNVHQ8BAf8EBAMCAQYwDwYDVR0T\n"
                                                    "AQH/BAUwAwEB/zAdBgNVHQ4EFgQUfEKWrt5LSDv6kviejM9ti6lyN5UwCgYIKoZI\n"
                                                    "zj0EAwMDaAAwZQIwe3lORlCEwkSHRhtFcP9Ymd70/aTSVaYgLXTWNLxBo1BfASdW\n"
                                                    "tL4ndQavEi51mI38AjEAi/V3bNTIZargCyzuFJ0nN6T5U6VR5CmD1/iQMVtCnwr1\n"
                                                    "/q4AaOeMSQ+2b1tbFfLn\n"
                                                    "-----END CERTIFICATE-----");
    return pem;
}

void trustLegacyRootCertificate()
{
    const QList<QSslCertificate> loaded = QSslCertificate::fromData(legacyRootCertificatePem(), QSsl::Pem);
    // Text that does not parse gives an empty list, so the size is tested before front() is used.
    if (loaded.size() != 1 || loaded.front().isNull())
        throw std::runtime_error("legacy root certificate: the PEM text does not load");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // A certificate the store holds already is not added twice.
    if (tls.caCertificates().contains(loaded.front()))
        return;
    // This changes only the local copy; the default takes effect with the call after it.
    addTrustedRoots(tls, loaded);
    QSslConfiguration::setDefaultConfiguration(tls);
}

void addTrustedRoots(QSslConfiguration& tls, const QList<QSslCertificate>& roots)
{
    if (roots.isEmpty())
        return;
    QList<QSslCertificate> trusted = tls.caCertificates();
    // Empty means that no root was named yet. With 140 distinct system roots and one new root the
    // configuration ends up naming 141; if the system has the new root already, it stays at 140.
    if (trusted.isEmpty())
        trusted = systemRoots();
    for (const QSslCertificate& root : roots)
        if (!trusted.contains(root))
            trusted.append(root);
    tls.setCaCertificates(trusted);
}

}  // namespace app
