#pragma once

#include "foundation/remote_images.h"

#include <QCache>
#include <QHash>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSslCertificate>
#include <QString>

class QNetworkDiskCache;
class QNetworkReply;

namespace app {

// Remote images over the network, kept in a disk cache under the app's
// cache folder and, decoded, in a memory cache. TLS trusts what the API
// client trusts: the system's roots, the legacy root of the default
// configuration and the added roots (SSL_CERT_FILE, a test CA); the server's
// certificate is always verified. Only web addresses are loaded. Each bound
// holds: the disk cache expires its oldest entries past its size, the
// memory cache drops its least used images past its size, and a download
// larger than one image may be is cut off and counts as failed.
class NetworkRemoteImages final : public RemoteImages {
    Q_OBJECT
public:
    struct Options {
        // Where the disk cache lives; the app's cache folder's "remote_images" by default.
        QString cacheDirectory = defaultCacheDirectory();
        qint64 maximumDiskBytes = 64 * 1024 * 1024;
        qint64 maximumMemoryBytes = 32 * 1024 * 1024;
        qint64 maximumImageBytes = 8 * 1024 * 1024;
        QList<QSslCertificate> trustedRoots;
        QImage placeholder;
    };
    static QString defaultCacheDirectory();

    explicit NetworkRemoteImages(Options options, QObject* parent = nullptr);
    ~NetworkRemoteImages() override;

    void precache(const QUrl& url) override;
    QImage image(const QUrl& url) override;
    bool isLoaded(const QUrl& url) const override { return memory_.contains(url.toString()); }
    QImage placeholder() const override { return options_.placeholder; }

    // What the disk cache's folder holds now, in bytes.
    qint64 diskCacheBytes() const;

private:
    void load(const QUrl& url);
    void finish(QNetworkReply* reply);

    Options options_;
    QNetworkAccessManager network_;
    QNetworkDiskCache* disk_ = nullptr;  // owned by network_
    QCache<QString, QImage> memory_;
    QHash<QString, QNetworkReply*> loading_;
    QSet<QString> failed_;
};

}  // namespace app
