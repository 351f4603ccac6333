#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace app {

// What the platform knows of the installed package: the version, the build
// number and the bundle identifier, as the bundle's Info.json gives them.
struct PackageInfo {
    QString version;
    QString buildNumber;
    QString bundleId;

    // Reads "CFBundleShortVersionString", "CFBundleVersion" and
    // "CFBundleIdentifier" from `infoPath`; a missing file or key keeps the
    // value this build was made with.
    static PackageInfo fromInfoFile(const QString& infoPath);

    // The bundle's Resources/Info.json beside the running program.
    static QString bundleInfoPath();

    // The service factory.
    static QCoro::Task<std::shared_ptr<PackageInfo>> load();
};

}  // namespace app
