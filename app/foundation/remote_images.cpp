/*
 * Runs each load as one zero-delay timer that moves an address from pending_ to loaded_ or failed_
 * and then signals the outcome.
 */
#include "foundation/remote_images.h"

#include <QTimer>

namespace app {

FakeRemoteImages::FakeRemoteImages(QImage placeholder, QObject* parent)
    : RemoteImages(parent), placeholder_(std::move(placeholder))
{
}

void FakeRemoteImages::load(const QUrl& url)
{
    if (loaded_.contains(url) || pending_.contains(url))
        return;
    requested_.append(url);
    pending_.append(url);
    // served_ is read when the timer fires, so a serve() or fail() made after the request still
    // decides its outcome.
    QTimer::singleShot(0, this, [this, url] {
        pending_.removeAll(url);
        if (!served_.contains(url)) {
            failed_.insert(url);
            Q_EMIT imageFailed(url);
            return;
        }
        loaded_.insert(url, served_.value(url));
        Q_EMIT imageLoaded(url);
    });
}

void FakeRemoteImages::precache(const QUrl& url)
{
    failed_.remove(url);
    load(url);
}

QImage FakeRemoteImages::image(const QUrl& url)
{
    if (const auto found = loaded_.constFind(url); found != loaded_.constEnd())
        return *found;
    if (!failed_.contains(url))
        load(url);
    return placeholder_;
}

}  // namespace app
