/*
 * Gathers the host name, a model and a machine identifier from Qt and two small system files, and
 * separately maps model identifiers to product names through a fixed table. The model falls back
 * to the processor architecture when its file yields nothing. The fields and the raw map are
 * filled together and hold the same values.
 */
#include "foundation/device_info.h"

#include <QFile>
#include <QSysInfo>

#include <map>

namespace app {

namespace {

QString firstLineOf(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty string, just as a blank first line does, so callers need
    // only one test.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

}  // namespace

DeviceInfo DeviceInfo::read(const QString& machineIdPath, const QString& productNamePath)
{
    DeviceInfo info;
    info.computerName = QSysInfo::machineHostName();
    info.model = firstLineOf(productNamePath);
    if (info.model.isEmpty())
        info.model = QSysInfo::currentCpuArchitecture();
    info.raw = {{"computerName", info.computerName.toStdString()}, {"model", info.model.toStdString()}};
    const QString machineId = firstLineOf(machineIdPath);
    // Without an identifier, both the field and the "systemGUID" key stay absent, so readers can
    // tell a missing identifier from an empty one.
    if (!machineId.isEmpty()) {
        info.systemGuid = machineId;
        info.raw["systemGUID"] = machineId.toStdString();
    }
    return info;
}

QString modelNameOf(const QString& model)
{
    static const std::map<QString, QString> names = {
        {QStringLiteral("i386"), QStringLiteral("Simulator")},
        {QStringLiteral("x86_64"), QStringLiteral("Simulator")},
        {QStringLiteral("arm64"), QStringLiteral("Simulator")},
        {QStringLiteral("iPhone12,1"), QStringLiteral("iPhone 11")},
        {QStringLiteral("iPhone12,3"), QStringLiteral("iPhone 11 Pro")},
        {QStringLiteral("iPhone12,5"), QStringLiteral("iPhone 11 Pro Max")},
        {QStringLiteral("iPhone13,2"), QStringLiteral("iPhone 12")},
        {QStringLiteral("iPhone13,3"), QStringLiteral("iPhone 12 Pro")},
        {QStringLiteral("iPhone13,4"), QStringLiteral("iPhone 12 Pro Max")},
        {QStringLiteral("iPhone14,2"), QStringLiteral("iPhone 13 Pro")},
        {QStringLiteral("iPhone14,3"), QStringLiteral("iPhone 13 Pro Max")},
        {QStringLiteral("iPhone14,5"), QStringLiteral("iPhone 13")},
        {QStringLiteral("iPhone14,7"), QStringLiteral("iPhone 14")},
        {QStringLiteral("iPhone15,2"), QStringLiteral("iPhone 14 Pro")},
        {QStringLiteral("iPhone15,3"), QStringLiteral("iPhone 14 Pro Max")},
        {QStringLiteral("iPad13,1"), QStringLiteral("iPad Air (4th generation)")},
        {QStringLiteral("iPad13,4"), QStringLiteral("iPad Pro (11-inch) (3rd generation)")},
        {QStringLiteral("iPad14,1"), QStringLiteral("iPad mini (6th generation)")},
    };
    // The match is exact and case-sensitive: "iPhone14,5" gives "iPhone 13", while "iphone14,5"
    // comes back unchanged.
    const auto found = names.find(model);
    if (found == names.end() || found->second.isEmpty())
        return model;
    return found->second;
}

}  // namespace app
