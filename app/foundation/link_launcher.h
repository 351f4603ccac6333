#pragma once

#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>

namespace app {

// The system's handling of links outside the app: whether a link can be
// opened, and opening it in an external application.
class LinkLauncher {
public:
    virtual ~LinkLauncher() = default;
    virtual QCoro::Task<bool> canLaunch(QUrl url) = 0;
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

// The desktop's URL handlers (xdg-open through Qt). Only web and mail links
// are offered to them: this platform has no query for the schemes a handler
// is registered for, and no other scheme is one the app needs.
class QtLinkLauncher final : public LinkLauncher {
public:
    QCoro::Task<bool> canLaunch(QUrl url) override;
    QCoro::Task<bool> launch(QUrl url) override;
};

// The schemes that may be opened outside the app: "http", "https", "mailto".
bool isExternalScheme(const QString& scheme);

}  // namespace app
