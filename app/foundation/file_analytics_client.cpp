/*
 * Writes analytics events to a local file as JSON lines. Default parameters, user properties and
 * the user id are kept in memory and copied into each event logged after they are set, so they
 * must be set before the events they should appear in. logEvent checks the name, merges the
 * parameters and hands one finished line to append. Invalid names and failed writes surface as
 * AnalyticsClientError.
 */
#include "foundation/file_analytics_client.h"

#include "app_config.h"
#include "foundation/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <array>

namespace app {

namespace {

constexpr auto reservedPrefix = "analytics_";

constexpr std::array reservedEventNames = {
    "ad_activeview",
    "ad_click",
    "ad_exposure",
    "ad_impression",
    "ad_query",
    "ad_reward",
    "adunit_exposure",
    "app_background",
    "app_clear_data",
    "app_exception",
    "app_remove",
    "app_store_refund",
    "app_store_subscription_cancel",
    "app_store_subscription_convert",
    "app_store_subscription_renew",
    "app_update",
    "app_upgrade",
    "dynamic_link_app_open",
    "dynamic_link_app_update",
    "dynamic_link_first_open",
    "error",
    "first_open",
    "first_visit",
    "in_app_purchase",
    "notification_dismiss",
    "notification_foreground",
    "notification_open",
    "notification_receive",
    "os_update",
    "session_start",
    "user_engagement",
};

// Accepts a letter followed by letters, digits or underscores, up to and including maxLength
// characters. The reserved prefix is refused here too, which is what keeps it out of user property
// names.
bool isWellFormedName(const QString& name, int maxLength)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return name.size() <= maxLength && pattern.match(name).hasMatch()
        && !name.startsWith(QLatin1String(reservedPrefix));
}

}  // namespace

// Picks the configured entry whose bundle id equals `bundleId`. An unknown id falls back to the
// first entry, so the table must not be empty, and the result then carries that entry's bundle id
// rather than the one asked for.
AnalyticsClientOptions AnalyticsClientOptions::forBundle(const QString& bundleId)
{
    const auto& clients = config::analyticsClients;
    const auto* chosen = std::find_if(clients.begin(), clients.end(),
                                      [&](const auto& entry) { return bundleId == QLatin1String(entry.bundleId); });
    if (chosen == clients.end())
        chosen = clients.begin();
    return {.bundleId = QString::fromLatin1(chosen->bundleId),
            .apiKey = QString::fromLatin1(chosen->apiKey),
            .appId = QString::fromLatin1(chosen->appId),
            .senderId = QString::fromLatin1(chosen->senderId),
            .projectId = QString::fromLatin1(chosen->projectId),
            .storageBucket = QString::fromLatin1(chosen->storageBucket)};
}

FileAnalyticsClient::FileAnalyticsClient(AnalyticsClientOptions options, QString path, const Clock* clock)
    : options_(std::move(options)), path_(std::move(path)), clock_(clock)
{}

QString FileAnalyticsClient::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/analytics_events.jsonl");
}

// Listed names must match exactly, while the prefix refuses whole families: "error" is reserved,
// "error_shown" is not, and "analytics_x" is.
bool FileAnalyticsClient::isReservedEventName(const QString& name)
{
    return std::any_of(reservedEventNames.begin(), reservedEventNames.end(),
                       [&](const char* reserved) { return name == QLatin1String(reserved); })
        || name.startsWith(QLatin1String(reservedPrefix));
}

void FileAnalyticsClient::logEvent(const QString& name, const Json& parameters)
{
    if (isReservedEventName(name) || !isWellFormedName(name, 40))
        throw AnalyticsClientError("analytics: event name " + name.toStdString() + " is reserved or malformed");
    // The merge works on a copy, so an event's own parameters win without changing the defaults:
    // defaults {"a":1,"b":2} with parameters {"b":3} log {"a":1,"b":3}. Parameters that are not an
    // object are ignored.
    Json merged = defaults_;
    if (parameters.is_object())
        merged.update(parameters);
    Json line = {{"time", clock_->now().toUTC().toString(Qt::ISODateWithMs).toStdString()},
                 {"app_id", options_.appId.toStdString()},
                 {"name", name.toStdString()},
                 {"parameters", merged},
                 {"user_properties", userProperties_}};
    // The field is left out until setUserId has been called; an empty id set there is still
    // written.
    if (userId_)
        line["user_id"] = userId_->toStdString();
    append(line);
}

void FileAnalyticsClient::setDefaultEventParameters(const Json& parameters)
{
    if (!parameters.is_object())
        return;
    for (const auto& [key, value] : parameters.items()) {
        // Null removes a default instead of storing null, and keys not mentioned keep their value.
        if (value.is_null())
            defaults_.erase(key);
        else
            defaults_[key] = value;
    }
}

void FileAnalyticsClient::setUserProperty(const QString& name, const std::optional<QString>& value)
{
    // Property names may have 24 characters against 40 for events, and the list of reserved event
    // names is not applied to them.
    if (!isWellFormedName(name, 24))
        throw AnalyticsClientError("analytics: user property name " + name.toStdString() + " is invalid");
    if (value)
        userProperties_[name.toStdString()] = value->toStdString();
    else
        userProperties_.erase(name.toStdString());
}

void FileAnalyticsClient::setUserId(const QString& uid)
{
    userId_ = uid;
}

void FileAnalyticsClient::append(const Json& line)
{
    // The folder is made on each append, so the file can be written even if the folder was removed
    // since the last event.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile file(path_);
    // dump() without indentation escapes line breaks inside strings, so the added "\n" is the only
    // one and each event stays on one line.
    const std::string text = line.dump() + "\n";
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)
        || file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        throw AnalyticsClientError("analytics: cannot write " + path_.toStdString() + ": "
                                   + file.errorString().toStdString());
}

}  // namespace app
