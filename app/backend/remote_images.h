#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>

#include <functional>

namespace app {

// The remote-image cache as the content views use it: a disk cache of images
// by URL. Loads complete on the UI thread; a load's callbacks are dropped
// once its receiver is destroyed.
class RemoteImages {
public:
    virtual ~RemoteImages() = default;

    // Starts loading `url` into the cache at scale 1; failures are ignored.
    virtual void precache(const QUrl& url) = 0;
    // Whether the image of `url` is in the cache; never downloads.
    virtual bool isCached(const QUrl& url) const = 0;
    // Loads `url` (from the cache when it is there): `progress` with the bytes
    // received and the total (-1 when unknown) while it loads, then `done`
    // once with the image, or a null image when loading failed.
    virtual void load(const QUrl& url, QObject* receiver, std::function<void(qint64, qint64)> progress,
                      std::function<void(const QImage&)> done) = 0;
};

}  // namespace app
