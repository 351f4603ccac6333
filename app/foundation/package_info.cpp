/*
 * Starts from built-in package values and overwrites those that a JSON file beside the program
 * supplies. Loading is a coroutine in form only: it awaits nothing and reads the file
 * synchronously.
 */
#include "foundation/package_info.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace app {

PackageInfo PackageInfo::fromInfoFile(const QString& infoPath)
{
    PackageInfo info{QStringLiteral(BRASK_APP_VERSION), QStringLiteral("1"), QStringLiteral("com.tamblor.app")};
    QFile file(infoPath);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    // Malformed JSON or a top-level array gives an empty object, so every lookup below falls back.
    const QJsonObject keys = QJsonDocument::fromJson(file.readAll()).object();
    info.version = keys.value(QStringLiteral("CFBundleShortVersionString")).toString(info.version);
    // Only a JSON string counts: a numeric 7 leaves the build number at "1".
    info.buildNumber = keys.value(QStringLiteral("CFBundleVersion")).toString(info.buildNumber);
    info.bundleId = keys.value(QStringLiteral("CFBundleIdentifier")).toString(info.bundleId);
    return info;
}

QString PackageInfo::bundleInfoPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/Info.json");
}

QCoro::Task<std::shared_ptr<PackageInfo>> PackageInfo::load()
{
    co_return std::make_shared<PackageInfo>(fromInfoFile(bundleInfoPath()));
}

}  // namespace app
