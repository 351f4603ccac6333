/*
 * Opens web and mail links through the desktop's URL handlers. `canLaunch` and `launch` apply the
 * same validity and scheme test, so a link refused by one is refused by the other.
 */
#include "foundation/link_launcher.h"

#include <QDesktopServices>

namespace app {

bool isExternalScheme(const QString& scheme)
{
    const QString lowered = scheme.toLower();
    return lowered == QLatin1String("http") || lowered == QLatin1String("https") || lowered == QLatin1String("mailto");
}

QCoro::Task<bool> QtLinkLauncher::canLaunch(QUrl url)
{
    co_return url.isValid() && isExternalScheme(url.scheme());
}

QCoro::Task<bool> QtLinkLauncher::launch(QUrl url)
{
    if (!url.isValid() || !isExternalScheme(url.scheme()))
        co_return false;
    co_return QDesktopServices::openUrl(url);
}

}  // namespace app
