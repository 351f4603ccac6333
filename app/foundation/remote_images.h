#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QObject>
#include <QUrl>

namespace app {

// The images that pages show from remote addresses (logos, banners, posters,
// flags of the configuration). A page asks for an image and draws what it
// gets: the image once it has been loaded, the placeholder until then, and
// again when `imageLoaded` names its address. Loads of the same address are
// shared; a failed load keeps the placeholder. Runs on the UI thread.
// The running App registers one in the service locator (network_remote_images.h).
class RemoteImages : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts loading `url` unless it is loaded or on its way; a load that
    // failed before is tried again.
    virtual void precache(const QUrl& url) = 0;
    // The image of `url` when loaded; otherwise the placeholder, and the load
    // starts (a failed one is not retried here, so a page that draws often
    // does not keep asking).
    virtual QImage image(const QUrl& url) = 0;
    virtual bool isLoaded(const QUrl& url) const = 0;
    virtual QImage placeholder() const = 0;

Q_SIGNALS:
    void imageLoaded(const QUrl& url);
    void imageFailed(const QUrl& url);
};

// Images a test hands out: `serve` makes an address loadable, `fail` makes
// it fail; a load completes on the next turn of the event loop, never inside
// the call that asked for it. Every address asked for is recorded.
class FakeRemoteImages final : public RemoteImages {
    Q_OBJECT
public:
    explicit FakeRemoteImages(QImage placeholder = QImage(), QObject* parent = nullptr);

    void serve(const QUrl& url, QImage image) { served_.insert(url, std::move(image)); }
    void fail(const QUrl& url) { served_.remove(url); }
    const QList<QUrl>& requested() const { return requested_; }

    void precache(const QUrl& url) override;
    QImage image(const QUrl& url) override;
    bool isLoaded(const QUrl& url) const override { return loaded_.contains(url); }
    QImage placeholder() const override { return placeholder_; }

private:
    void load(const QUrl& url);

    QImage placeholder_;
    QHash<QUrl, QImage> served_;
    QHash<QUrl, QImage> loaded_;
    QList<QUrl> requested_;
    QList<QUrl> pending_;
    QSet<QUrl> failed_;
};

}  // namespace app
