/*
 * Announces the installed app to the backend and keeps a record of what was announced.
 * registerDevice reads the stored text, lets registrationType turn it into a type, posts that with
 * the bundle id and a hashed system id, and writes the new text back once the answer is accepted.
 * That text is then the input of the next run.
 */
#include "backend/device_registration.h"

#include "backend/api_client.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/digest.h"
#include "foundation/logging.h"
#include "foundation/settings_store.h"
#include "foundation/value_helpers.h"
#include "foundation/version.h"

namespace app {

namespace {

const QString versionKey = QStringLiteral("version");

}  // namespace

std::optional<QString> registrationType(const std::optional<QString>& stored, const QString& version,
                                        const QString& build)
{
    if (!stored)
        return QStringLiteral("new");
    const QStringList pieces = stored->split(QLatin1Char('+'));
    // Text without a plus sign is tolerated: "1.4.0" gives that version and an empty build, which
    // the build comparison skips.
    const QString storedVersion = pieces.value(0);
    const QString storedBuild = pieces.size() >= 2 ? pieces[1] : QString();
    if (isOlderVersion(version.toStdString(), storedVersion.toStdString()))
        return QStringLiteral("update");
    bool storedIsNumber = false;
    bool installedIsNumber = false;
    const qint64 storedNumber = storedBuild.toLongLong(&storedIsNumber);
    const qint64 installedNumber = build.toLongLong(&installedIsNumber);
    // Builds compare as numbers: stored "1.4.0+9" with installed build 10 gives 9 < 10, an update,
    // where text order would put "10" first.
    if (!storedBuild.isEmpty() && storedIsNumber && installedIsNumber && storedNumber < installedNumber)
        return QStringLiteral("update");
    return std::nullopt;
}

QCoro::Task<> registerDevice(ApiClient& client, DeviceRegistrationServices services)
{
    try {
        const auto settings = services.settings ? services.settings() : nullptr;
        const std::optional<QString> stored = settings ? settings->getString(versionKey) : std::nullopt;
        const AppContext& context = *services.appContext;
        const std::optional<QString> type = registrationType(stored, context.version(), context.buildNumber());

        const QString systemId = context.systemGuid();
        // An empty system id goes out as an empty uuid; hashing it would give the same digest on
        // each machine without an id.
        Json params{{"bundleId", context.bundleId().toStdString()},
                    {"uuid", systemId.isEmpty() ? std::string() : md5Hex(systemId.toUtf8()).toStdString()}};
        if (type)
            params["type"] = type->toStdString();
        RequestOptions options;
        options.params = std::move(params);
        options.method = QStringLiteral("post");
        const QString path =
            *selectApiPath(QStringLiteral("/api/v2/device/register"), QStringLiteral("/api/v3/device/register"),
                           client.hosts().currentTransport());
        const ApiResult result = co_await client.request(path, std::move(options));
        if (!result.ok())
            co_return;
        const QString registered = context.version() + QLatin1Char('+') + context.buildNumber();
        // The request was sent even if the stored text already matches; just the write and the
        // event are skipped.
        if (registered == stored || !settings)
            co_return;
        settings->setString(versionKey, registered);
        // The type can be empty here, as when the installed build is lower than the stored one;
        // the event name then ends in "null".
        if (const auto analytics = services.analytics ? services.analytics() : nullptr)
            analytics->logEvent(QStringLiteral("first_open_hub_connected_") + type.value_or(QStringLiteral("null")));
    } catch (const std::exception& exception) {
        appLog(QStringLiteral("device registration failed: ") + QString::fromUtf8(exception.what()));
    }
}

}  // namespace app
