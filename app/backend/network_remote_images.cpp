#include "backend/network_remote_images.h"

#include "backend/legacy_root_certificate.h"
#include "foundation/logging.h"

#include <QDirIterator>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace app {

namespace {

bool isWebAddress(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// QNetworkDiskCache expires old entries only before it stores a new one,
// so it overshoots its size by the newest entry; this one expires right
// after each entry is stored, so the folder never holds more than its size.
class BoundedDiskCache final : public QNetworkDiskCache {
public:
    using QNetworkDiskCache::QNetworkDiskCache;
    void insert(QIODevice* device) override
    {
        QNetworkDiskCache::insert(device);
        if (cacheSize() > maximumCacheSize())
            expire();
    }
};

// The memory cache's cost of an image: its decoded size in bytes, at least 1.
int costOf(const QImage& image)
{
    return int(std::max<qsizetype>(1, image.sizeInBytes()));
}

}  // namespace

QString NetworkRemoteImages::defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/remote_images");
}

NetworkRemoteImages::NetworkRemoteImages(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    disk_ = new BoundedDiskCache(&network_);
    disk_->setCacheDirectory(options_.cacheDirectory);
    disk_->setMaximumCacheSize(options_.maximumDiskBytes);
    network_.setCache(disk_);
    // The memory cache counts in bytes, up to what an int holds.
    memory_.setMaxCost(int(std::min<qint64>(options_.maximumMemoryBytes, std::numeric_limits<int>::max())));
}

NetworkRemoteImages::~NetworkRemoteImages()
{
    // The replies end with the network manager; none may report to a cache
    // that is going away.
    for (QNetworkReply* reply : std::as_const(loading_))
        reply->disconnect(this);
}

// Counted on the disk: the cache's own count is not brought up to date by
// an expiry outside its own store step.
qint64 NetworkRemoteImages::diskCacheBytes() const
{
    qint64 bytes = 0;
    for (QDirIterator files(disk_->cacheDirectory(), QDir::Files, QDirIterator::Subdirectories); files.hasNext();) {
        files.next();
        bytes += files.fileInfo().size();
    }
    return bytes;
}

void NetworkRemoteImages::precache(const QUrl& url)
{
    failed_.remove(url.toString());
    start(url);
}

bool NetworkRemoteImages::isCached(const QUrl& url) const
{
    return memory_.contains(url.toString()) || disk_->metaData(url).isValid();
}

void NetworkRemoteImages::load(const QUrl& url, QObject* receiver, std::function<void(qint64, qint64)> progress,
                               std::function<void(const QImage&)> done)
{
    const QString key = url.toString();
    if (const QImage* found = memory_.object(key)) {
        QTimer::singleShot(0, receiver ? receiver : this, [image = *found, done = std::move(done)] {
            if (done)
                done(image);
        });
        return;
    }
    waiters_[key].append(Waiter{.receiver = receiver,
                                .hasReceiver = receiver != nullptr,
                                .progress = std::move(progress),
                                .done = std::move(done)});
    failed_.remove(key);
    start(url);
}

QImage NetworkRemoteImages::image(const QUrl& url)
{
    if (const QImage* found = memory_.object(url.toString()))
        return *found;
    if (!failed_.contains(url.toString()))
        start(url);
    return options_.placeholder;
}

void NetworkRemoteImages::start(const QUrl& url)
{
    const QString key = url.toString();
    if (loading_.contains(key))
        return;
    if (memory_.contains(key)) {
        QTimer::singleShot(0, this,
                           [this, key] { report(key, memory_.contains(key) ? *memory_.object(key) : QImage()); });
        return;
    }
    if (!isWebAddress(url)) {
        failed_.insert(key);
        appLog(QStringLiteral("remote image: not a web address: ") + key);
        QTimer::singleShot(0, this, [this, key] { report(key, QImage()); });
        return;
    }
    QNetworkRequest request(url);
    // A stored copy is used even when it is stale: the images change with
    // their addresses, and a copy beats a placeholder when the host is away.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    addTrustedRoots(tls, options_.trustedRoots);
    request.setSslConfiguration(tls);
    QNetworkReply* reply = network_.get(request);
    loading_.insert(key, reply);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, key, reply](qint64 received, qint64 total) {
        if (received > options_.maximumImageBytes || total > options_.maximumImageBytes) {
            appLog(QStringLiteral("remote image: larger than %1 bytes: %2").arg(options_.maximumImageBytes).arg(key));
            reply->setProperty("tooLarge", true);
            reply->abort();
            return;
        }
        for (const Waiter& waiter : waiters_.value(key))
            if (waiter.alive() && waiter.progress)
                waiter.progress(received, total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void NetworkRemoteImages::finish(QNetworkReply* reply)
{
    reply->deleteLater();
    const QString key = loading_.key(reply);
    loading_.remove(key);
    QImage decoded;
    if (reply->error() == QNetworkReply::NoError && !reply->property("tooLarge").toBool())
        decoded.loadFromData(reply->readAll());
    if (decoded.isNull()) {
        // A cut-off or undecodable answer must not be served from the disk later.
        disk_->remove(QUrl(key));
        appLog(QStringLiteral("remote image: no image from ") + key + QStringLiteral(": ") + reply->errorString());
    } else if (!memory_.insert(key, new QImage(decoded), costOf(decoded))) {
        // An image larger than the whole memory cache is refused by it; it
        // counts as failed, so that it is not loaded again at every paint.
        appLog(QStringLiteral("remote image: too large to keep: ") + key);
        decoded = QImage();
    }
    report(key, decoded);
}

// Tells the waiters of `key` and the listeners how its load ended.
void NetworkRemoteImages::report(const QString& key, const QImage& image)
{
    const QList<Waiter> waiting = waiters_.take(key);
    if (image.isNull())
        failed_.insert(key);
    for (const Waiter& waiter : waiting)
        if (waiter.alive() && waiter.done)
            waiter.done(image);
    if (image.isNull())
        Q_EMIT imageFailed(QUrl(key));
    else
        Q_EMIT imageLoaded(QUrl(key));
}

}  // namespace app
