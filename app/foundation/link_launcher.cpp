#include "foundation/link_launcher.h"

#include "foundation/process_wide.h"

#include <QDesktopServices>

namespace app {

namespace {

using Installed = ProcessWide<LinkLauncher, QtLinkLauncher>;

}  // namespace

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

LinkLauncher& linkLauncher()
{
    return Installed::get();
}

void setLinkLauncher(std::shared_ptr<LinkLauncher> launcher)
{
    Installed::set(std::move(launcher));
}

}  // namespace app
