#pragma once

#include "backend/remote_images.h"

#include <QCache>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QString>

class QNetworkDiskCache;
class QNetworkReply;

namespace app {

// The remote-image cache of the running App: images over the network, kept
// in a disk cache under the app's cache folder and, decoded, in a memory
// cache. TLS trusts what the API client trusts: the system's roots, the
// legacy root of the default configuration and the added roots
// (SSL_CERT_FILE, a test CA); the server's certificate is always verified.
// Only web addresses are loaded. Each bound holds: the disk cache expires its
// oldest entries past its size, the memory cache drops its least used
// images past its size, and a download larger than one image may be is cut
// off and counts as failed. Loads of one address are shared; every result
// is reported on a later turn of the UI thread's loop, never inside the call
// that asked for it.
//
// Besides the interface, a page that paints may ask for `image`, which gives
// the image once loaded and the placeholder until then, and listen for
// `imageLoaded`; a failed address is not asked for again at each paint.
class NetworkRemoteImages final : public QObject, public RemoteImages {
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
    bool isCached(const QUrl& url) const override;
    void load(const QUrl& url, QObject* receiver, std::function<void(qint64, qint64)> progress,
              std::function<void(const QImage&)> done) override;

    // The image of `url` when loaded; otherwise the placeholder, and the
    // load starts unless it failed before.
    QImage image(const QUrl& url);
    bool isLoaded(const QUrl& url) const { return memory_.contains(url.toString()); }
    QImage placeholder() const { return options_.placeholder; }
    // What the disk cache's folder holds now, in bytes.
    qint64 diskCacheBytes() const;

Q_SIGNALS:
    void imageLoaded(const QUrl& url);
    void imageFailed(const QUrl& url);

private:
    // One caller of `load` waiting for its address.
    struct Waiter {
        QPointer<QObject> receiver;
        bool hasReceiver = false;
        std::function<void(qint64, qint64)> progress;
        std::function<void(const QImage&)> done;
        bool alive() const { return !hasReceiver || receiver; }
    };

    void start(const QUrl& url);
    void finish(QNetworkReply* reply);
    void report(const QString& key, const QImage& image);

    Options options_;
    QNetworkAccessManager network_;
    QNetworkDiskCache* disk_ = nullptr;  // owned by network_
    QCache<QString, QImage> memory_;
    QHash<QString, QNetworkReply*> loading_;
    QHash<QString, QList<Waiter>> waiters_;
    QSet<QString> failed_;
};

}  // namespace app
